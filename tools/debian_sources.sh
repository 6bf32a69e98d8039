# Sourced by the set-up scripts: writes an apt source entry made from the machine's own Debian
# entry, so that no host name is ever written into the repository.
# debian_source_entry TYPE SUITES OUT: takes the URIs and Signed-By lines of the first stanza of
# apt's debian.sources that serves the plain bookworm suite and writes OUT with the given Types
# ("deb", "deb-src") and Suites ("" keeps that stanza's own suites). Prints why it cannot and
# returns 1 when there is no such stanza.
debian_source_entry() {
  local type=$1 suites=$2 out=$3
  local src=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$src" ]; then
    echo "$src not found; cannot add a source entry" >&2
    return 1
  fi
  awk -v type="$type" -v want="$suites" '
    BEGIN { RS=""; FS="\n" }
    {
      uris=""; signed=""; suites=""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^URIs:/) uris=$i
        if ($i ~ /^Signed-By:/) signed=$i
        if ($i ~ /^Suites:/) suites=$i
      }
      if (suites ~ /(^|[ \t])bookworm([ \t]|$)/ && uris != "") {
        print "Types: " type; print uris
        if (want != "") print "Suites: " want; else print suites
        print "Components: main"
        if (signed != "") print signed
        exit
      }
    }' "$src" > "$out.tmp"
  if [ ! -s "$out.tmp" ]; then
    rm -f "$out.tmp"
    echo "no bookworm entry in $src" >&2
    return 1
  fi
  mv "$out.tmp" "$out"
}
