#include "uiengine/src/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace uie {
namespace {

constexpr float kPi = 3.14159265358979f;

constexpr int kMaxSegments = 24;

int Segments(float radius) { return radius <= 0.0f ? 0 : std::clamp(static_cast<int>(std::ceil(radius / 2.0f)), 2, kMaxSegments); }

// Unit vectors of a quarter turn split into n steps, for every n, so boxes need no trigonometry.
struct ArcTable {
  std::array<std::array<Vector2f, kMaxSegments + 1>, kMaxSegments + 1> steps{};
  ArcTable() {
    for (int n = 1; n <= kMaxSegments; ++n)
      for (int k = 0; k <= n; ++k) {
        float a = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(n);
        steps[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
      }
  }
};
const ArcTable& Arcs() {
  static const ArcTable table;
  return table;
}

}  // namespace

void GenerateQuad(GeometryBatch& out, Vector2f o, Vector2f s, Colourb colour, Vector2f uv0, Vector2f uv1) {
  int base = static_cast<int>(out.vertices.size());
  out.vertices.push_back({o, colour, uv0});
  out.vertices.push_back({{o.x + s.x, o.y}, colour, {uv1.x, uv0.y}});
  out.vertices.push_back({o + s, colour, uv1});
  out.vertices.push_back({{o.x, o.y + s.y}, colour, {uv0.x, uv1.y}});
  for (int k : {0, 1, 2, 0, 2, 3}) out.indices.push_back(base + k);
}

void GenerateBackgroundBorder(GeometryBatch& out, Vector2f size, const float in_radii[4], const float widths[4],
                              const Colourb colours[4], Colourb background) {
  if (size.x <= 0.0f || size.y <= 0.0f) return;
  bool any_side = false;
  for (int side = 0; side < 4; ++side) any_side = any_side || (widths[side] > 0.0f && colours[side].alpha != 0);
  if (background.alpha == 0 && !any_side) return;  // nothing to draw
  // CSS Backgrounds §5.5: radii that do not fit are scaled down together.
  float r[4];
  std::copy(in_radii, in_radii + 4, r);
  float f = 1.0f;
  auto fit = [&](float a, float b, float side) {
    if (a + b > side && a + b > 0.0f) f = std::min(f, side / (a + b));
  };
  fit(r[0], r[1], size.x);
  fit(r[3], r[2], size.x);
  fit(r[0], r[3], size.y);
  fit(r[1], r[2], size.y);
  for (float& x : r) x *= f;
  const float top = widths[0], right = widths[1], bottom = widths[2], left = widths[3];

  // Corner centres and, per corner, the outer radius and the inner radii along x and y. Each
  // corner starts a whole number of quarter turns round (top-left at a half turn, then on by a
  // quarter per corner), so the table's unit vectors are rotated by swapping and negating.
  struct Corner {
    Vector2f centre, inner_centre;
    float outer;
    float inner_x, inner_y;
    int quarter;
  };
  const Vector2f inner_min(left, top), inner_max(size.x - right, size.y - bottom);
  Corner corners[4] = {
      {{r[0], r[0]}, {}, r[0], std::max(0.0f, r[0] - left), std::max(0.0f, r[0] - top), 2},
      {{size.x - r[1], r[1]}, {}, r[1], std::max(0.0f, r[1] - right), std::max(0.0f, r[1] - top), 3},
      {{size.x - r[2], size.y - r[2]}, {}, r[2], std::max(0.0f, r[2] - right), std::max(0.0f, r[2] - bottom), 0},
      {{r[3], size.y - r[3]}, {}, r[3], std::max(0.0f, r[3] - left), std::max(0.0f, r[3] - bottom), 1},
  };
  // Inner corner centres lie at the inner edge, inset by the inner radii.
  corners[0].inner_centre = Vector2f(inner_min.x + corners[0].inner_x, inner_min.y + corners[0].inner_y);
  corners[1].inner_centre = Vector2f(inner_max.x - corners[1].inner_x, inner_min.y + corners[1].inner_y);
  corners[2].inner_centre = Vector2f(inner_max.x - corners[2].inner_x, inner_max.y - corners[2].inner_y);
  corners[3].inner_centre = Vector2f(inner_min.x + corners[3].inner_x, inner_max.y - corners[3].inner_y);

  // Each corner is sampled from its start angle over a quarter turn; pairs of outer and inner
  // points. The first half of a corner belongs to the side before it, the second half to the
  // side after it.
  // Plain floats: the table is filled before it is read, so it is left uninitialised.
  struct Pair {
    float outer_x, outer_y, inner_x, inner_y;
    Vector2f outer() const { return {outer_x, outer_y}; }
    Vector2f inner() const { return {inner_x, inner_y}; }
  };
  Pair arcs[4][kMaxSegments + 1];
  int arc_size[4];
  for (int i = 0; i < 4; ++i) {
    const Corner& c = corners[i];
    const int n = std::max(Segments(c.outer), 2);
    const auto& steps = Arcs().steps[static_cast<std::size_t>(n)];
    arc_size[i] = n + 1;
    for (int k = 0; k <= n; ++k) {
      const Vector2f u = steps[static_cast<std::size_t>(k)];
      float ca, sa;
      switch (c.quarter) {
        case 0: ca = u.x; sa = u.y; break;
        case 1: ca = -u.y; sa = u.x; break;
        case 2: ca = -u.x; sa = -u.y; break;
        default: ca = u.y; sa = -u.x; break;
      }
      const Vector2f outer = c.centre + Vector2f(ca * c.outer, sa * c.outer);
      const Vector2f inner = c.inner_centre + Vector2f(ca * c.inner_x, sa * c.inner_y);
      arcs[i][k] = {outer.x, outer.y, inner.x, inner.y};
    }
  }

  // The fan and the four strips are written in place: their sizes are known up front.
  const int points = arc_size[0] + arc_size[1] + arc_size[2] + arc_size[3];
  std::size_t vertex_count = background.alpha > 0 ? static_cast<std::size_t>(points) + 1 : 0;
  std::size_t index_count = background.alpha > 0 ? 3 * static_cast<std::size_t>(points) : 0;
  int strip_size[4] = {};
  for (int side = 0; side < 4; ++side) {
    if (widths[side] <= 0.0f || colours[side].alpha == 0) continue;
    const int a = arc_size[side], b = arc_size[(side + 1) % 4];
    strip_size[side] = a - a / 2 + b / 2 + 1;
    vertex_count += 2 * static_cast<std::size_t>(strip_size[side]);
    index_count += 6 * static_cast<std::size_t>(strip_size[side] - 1);
  }
  const std::size_t first_vertex = out.vertices.size(), first_index = out.indices.size();
  out.vertices.resize(first_vertex + vertex_count);
  out.indices.resize(first_index + index_count);
  Vertex* vertex = out.vertices.data() + first_vertex;
  int* index = out.indices.data() + first_index;
  int next = static_cast<int>(first_vertex);

  // Background: a fan over the inner (padding-box) outline.
  if (background.alpha > 0) {
    const int base = next;
    Vector2f centre((inner_min.x + inner_max.x) / 2.0f, (inner_min.y + inner_max.y) / 2.0f);
    *vertex++ = {centre, background, {0, 0}};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < arc_size[i]; ++k) *vertex++ = {arcs[i][k].inner(), background, {0, 0}};
    const int count = points;
    for (int k = 0; k < count; ++k) {
      *index++ = base;
      *index++ = base + 1 + k;
      *index++ = base + 1 + (k + 1) % count;
    }
    next += count + 1;
  }

  // Borders: side s runs from the middle of corner s to the middle of corner s + 1
  // (top from the top-left corner, right from the top-right, and so on).
  for (int side = 0; side < 4; ++side) {
    if (strip_size[side] == 0) continue;
    const Pair* a = arcs[side];
    const Pair* b = arcs[(side + 1) % 4];
    const int a_size = arc_size[side], b_size = arc_size[(side + 1) % 4];
    const Colourb colour = colours[side];
    const int base = next;
    auto add = [&](const Pair& p) {
      *vertex++ = {p.outer(), colour, {0, 0}};
      *vertex++ = {p.inner(), colour, {0, 0}};
    };
    for (int k = a_size / 2; k < a_size; ++k) add(a[k]);
    for (int k = 0; k <= b_size / 2; ++k) add(b[k]);
    for (int k = 0; k + 1 < strip_size[side]; ++k) {
      const int o0 = base + 2 * k, i0 = o0 + 1, o1 = o0 + 2, i1 = o0 + 3;
      index[0] = o0;
      index[1] = o1;
      index[2] = i1;
      index[3] = o0;
      index[4] = i1;
      index[5] = i0;
      index += 6;
    }
    next += 2 * strip_size[side];
  }
}

}  // namespace uie
