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

  // Corner centres and, per corner, the outer radius and the inner radii along x and y.
  struct Corner {
    Vector2f centre;
    float outer;
    float inner_x, inner_y;
    float start_angle;
  };
  const Corner corners[4] = {
      {{r[0], r[0]}, r[0], std::max(0.0f, r[0] - left), std::max(0.0f, r[0] - top), kPi},
      {{size.x - r[1], r[1]}, r[1], std::max(0.0f, r[1] - right), std::max(0.0f, r[1] - top), 1.5f * kPi},
      {{size.x - r[2], size.y - r[2]}, r[2], std::max(0.0f, r[2] - right), std::max(0.0f, r[2] - bottom), 0.0f},
      {{r[3], size.y - r[3]}, r[3], std::max(0.0f, r[3] - left), std::max(0.0f, r[3] - bottom), 0.5f * kPi},
  };
  // Inner corner centres lie at the inner edge, inset by the inner radii.
  const Vector2f inner_min(left, top), inner_max(size.x - right, size.y - bottom);
  auto inner_centre = [&](int i) {
    const Corner& c = corners[i];
    switch (i) {
      case 0: return Vector2f(inner_min.x + c.inner_x, inner_min.y + c.inner_y);
      case 1: return Vector2f(inner_max.x - c.inner_x, inner_min.y + c.inner_y);
      case 2: return Vector2f(inner_max.x - c.inner_x, inner_max.y - c.inner_y);
      default: return Vector2f(inner_min.x + c.inner_x, inner_max.y - c.inner_y);
    }
  };

  // Each corner is sampled from its start angle over a quarter turn; pairs of outer and inner
  // points. The first half of a corner belongs to the side before it, the second half to the
  // side after it.
  struct Pair {
    Vector2f outer, inner;
  };
  // Kept between calls so that painting a tree does not allocate them for every box.
  thread_local std::vector<Pair> arcs[4];
  for (int i = 0; i < 4; ++i) {
    const Corner& c = corners[i];
    int n = std::max(Segments(c.outer), 2);
    Vector2f ic = inner_centre(i);
    // The start angles are whole quarter turns: rotate the table's vectors by them.
    const int quarter = static_cast<int>(std::lround(c.start_angle / (0.5f * kPi))) & 3;
    arcs[i].clear();
    arcs[i].reserve(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
      Vector2f u = Arcs().steps[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
      float ca, sa;
      switch (quarter) {
        case 0: ca = u.x; sa = u.y; break;
        case 1: ca = -u.y; sa = u.x; break;
        case 2: ca = -u.x; sa = -u.y; break;
        default: ca = u.y; sa = -u.x; break;
      }
      arcs[i].push_back({c.centre + Vector2f(ca * c.outer, sa * c.outer), ic + Vector2f(ca * c.inner_x, sa * c.inner_y)});
    }
  }

  // Room for the fan and the four strips at once.
  std::size_t points = arcs[0].size() + arcs[1].size() + arcs[2].size() + arcs[3].size();
  out.vertices.reserve(out.vertices.size() + 3 * points + 9);
  out.indices.reserve(out.indices.size() + 9 * points + 24);

  // Background: a fan over the inner (padding-box) outline.
  if (background.alpha > 0) {
    int base = static_cast<int>(out.vertices.size());
    Vector2f centre((inner_min.x + inner_max.x) / 2.0f, (inner_min.y + inner_max.y) / 2.0f);
    out.vertices.push_back({centre, background, {0, 0}});
    for (int i = 0; i < 4; ++i)
      for (const Pair& p : arcs[i]) out.vertices.push_back({p.inner, background, {0, 0}});
    int count = static_cast<int>(out.vertices.size()) - base - 1;
    for (int k = 0; k < count; ++k) {
      out.indices.push_back(base);
      out.indices.push_back(base + 1 + k);
      out.indices.push_back(base + 1 + (k + 1) % count);
    }
  }

  // Borders: side s runs from the middle of corner s to the middle of corner s + 1
  // (top from the top-left corner, right from the top-right, and so on).
  for (int side = 0; side < 4; ++side) {
    if (widths[side] <= 0.0f || colours[side].alpha == 0) continue;
    const auto& a = arcs[side];
    const auto& b = arcs[(side + 1) % 4];
    int base = static_cast<int>(out.vertices.size());
    auto add = [&](const Pair& p) {
      out.vertices.push_back({p.outer, colours[side], {0, 0}});
      out.vertices.push_back({p.inner, colours[side], {0, 0}});
    };
    for (std::size_t k = a.size() / 2; k < a.size(); ++k) add(a[k]);
    for (std::size_t k = 0; k <= b.size() / 2; ++k) add(b[k]);
    const int strip_size = static_cast<int>(a.size() - a.size() / 2 + b.size() / 2 + 1);
    for (int k = 0; k + 1 < strip_size; ++k) {
      int o0 = base + 2 * k, i0 = o0 + 1, o1 = o0 + 2, i1 = o0 + 3;
      for (int idx : {o0, o1, i1, o0, i1, i0}) out.indices.push_back(idx);
    }
  }
}

}  // namespace uie
