// Basic value types of the UI engine: vectors, colours, matrices, vertices and boxes.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace uie {

using String = std::string;
using StringList = std::vector<String>;
template <typename T>
using SharedPtr = std::shared_ptr<T>;
template <typename T>
using UniquePtr = std::unique_ptr<T>;

using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;

template <typename T>
struct Vector2 {
  // Value-initialised, so a default vector is zero for float and int alike.
  T x{}, y{};
  constexpr Vector2() = default;
  constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
  constexpr Vector2& operator+=(Vector2 o) { x += o.x; y += o.y; return *this; }
  constexpr Vector2& operator-=(Vector2 o) { x -= o.x; y -= o.y; return *this; }
  // Compares members exactly, with no tolerance for float rounding.
  constexpr bool operator==(const Vector2&) const = default;
};
using Vector2f = Vector2<float>;
using Vector2i = Vector2<int>;

// Colour with byte channels, straight (not premultiplied) alpha.
struct Colourb {
  // The default is opaque black; fully transparent needs an explicit alpha of 0.
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  constexpr Colourb() = default;
  constexpr Colourb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
      : red(r), green(g), blue(b), alpha(a) {}
  constexpr bool operator==(const Colourb&) const = default;
};

// 4x4 matrix stored column-major: element (row r, column c) is data[c * 4 + r].
struct Matrix4f {
  // A default-constructed matrix is all zeros, not the identity. Start from Identity() when only
  // some elements are to be set.
  std::array<float, 16> data{};

  static Matrix4f Identity() {
    Matrix4f m;
    m.data[0] = m.data[5] = m.data[10] = m.data[15] = 1.0f;
    return m;
  }
  static Matrix4f Translate(float x, float y) {
    Matrix4f m = Identity();
    // Elements 12 and 13 are rows 0 and 1 of the last column, which Apply adds to x and y.
    m.data[12] = x;
    m.data[13] = y;
    return m;
  }
  static Matrix4f Scale(float x, float y) {
    Matrix4f m = Identity();
    m.data[0] = x;
    m.data[5] = y;
    return m;
  }
  // Rotation by the given angle in radians; positive turns clockwise on a y-down screen.
  static Matrix4f Rotate(float radians) {
    Matrix4f m = Identity();
    float c = std::cos(radians), s = std::sin(radians);
    // A quarter turn has c = 0 and s = 1, so Apply takes (1, 0) to (0, 1), which is downwards on a
    // y-down screen.
    m.data[0] = c;
    m.data[1] = s;
    m.data[4] = -s;
    m.data[5] = c;
    return m;
  }
  float operator()(int row, int column) const { return data[column * 4 + row]; }
  // The right-hand matrix acts first: (a * b).Apply(p) equals a.Apply(b.Apply(p)) up to rounding.
  // Translate(10, 0) * Scale(2, 2) takes (3, 4) to (16, 8), while the reverse order gives (26, 8).
  Matrix4f operator*(const Matrix4f& o) const {
    Matrix4f r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) sum += (*this)(row, k) * o(k, c);
        r.data[c * 4 + row] = sum;
      }
    return r;
  }
  // Treats the point as (x, y, 0, 1), so the third column plays no part and the resulting z is
  // dropped.
  Vector2f Apply(Vector2f p) const {
    float x = data[0] * p.x + data[4] * p.y + data[12];
    float y = data[1] * p.x + data[5] * p.y + data[13];
    float w = data[3] * p.x + data[7] * p.y + data[15];
    // The perspective divide. Affine matrices give w = 1 and skip it; w = 0 has no finite result,
    // so x and y are returned undivided.
    if (w != 0.0f && w != 1.0f) { x /= w; y /= w; }
    return {x, y};
  }
  bool operator==(const Matrix4f&) const = default;
};

// One vertex as handed to the render interface: 20 bytes.
struct Vertex {
  Vector2f position;
  Colourb colour;
  Vector2f tex_coord;
};
// Two floats, four colour bytes and two floats make 8 + 4 + 8 bytes without padding. Adding or
// widening a member breaks the build here before it can upset a renderer that relies on this
// layout.
static_assert(sizeof(Vertex) == 20, "vertex layout is part of the render interface");

// The order runs from the outside in and matters: Box uses the values as row numbers and counts
// down through them. Content has to stay last, as it has no row.
enum class BoxArea { Margin, Border, Padding, Content };
enum class BoxEdge { Top, Right, Bottom, Left };

// The box of an element: its content size and the widths of padding, border and margin.
class Box {
 public:
  Box() = default;
  explicit Box(Vector2f content) : content_(content) {}
  // Starts from the content and adds the edges of each area outwards until the requested one is
  // included. With content 100 wide and, on each side, padding 5, border 1 and margin 10, the
  // widths are 110 for Padding, 112 for Border and 132 for Margin.
  Vector2f GetSize(BoxArea area = BoxArea::Content) const {
    Vector2f s = content_;
    for (int a = static_cast<int>(BoxArea::Padding); a >= static_cast<int>(area); --a) {
      auto ba = static_cast<BoxArea>(a);
      s.x += Edge(ba, BoxEdge::Left) + Edge(ba, BoxEdge::Right);
      s.y += Edge(ba, BoxEdge::Top) + Edge(ba, BoxEdge::Bottom);
    }
    return s;
  }
  // Offset of the top-left corner of an area from the top-left corner of the border area.
  Vector2f GetPosition(BoxArea area) const {
    switch (area) {
      case BoxArea::Margin: return {-Edge(BoxArea::Margin, BoxEdge::Left), -Edge(BoxArea::Margin, BoxEdge::Top)};
      case BoxArea::Border: return {0, 0};
      case BoxArea::Padding: return {Edge(BoxArea::Border, BoxEdge::Left), Edge(BoxArea::Border, BoxEdge::Top)};
      case BoxArea::Content:
        return {Edge(BoxArea::Border, BoxEdge::Left) + Edge(BoxArea::Padding, BoxEdge::Left),
                Edge(BoxArea::Border, BoxEdge::Top) + Edge(BoxArea::Padding, BoxEdge::Top)};
    }
    return {};
  }
  float Edge(BoxArea area, BoxEdge edge) const {
    // Content has no edges, and this test also keeps its value, 3, from indexing past the three
    // rows.
    if (area == BoxArea::Content) return 0.0f;
    return edges_[static_cast<int>(area)][static_cast<int>(edge)];
  }
  void SetEdge(BoxArea area, BoxEdge edge, float value) {
    // Setting an edge of Content is silently ignored, in line with Edge() reporting 0 for it.
    if (area != BoxArea::Content) edges_[static_cast<int>(area)][static_cast<int>(edge)] = value;
  }
  void SetContent(Vector2f content) { content_ = content; }
  bool operator==(const Box&) const = default;

 private:
  Vector2f content_;
  // Rows follow BoxArea from Margin to Padding, columns follow BoxEdge.
  float edges_[3][4] = {};
};

struct Rectanglef {
  Vector2f p0, p1;  // top-left and bottom-right
  float Width() const { return p1.x - p0.x; }
  float Height() const { return p1.y - p0.y; }
  // The right and bottom sides are excluded, so a point on the line shared by two adjoining
  // rectangles belongs to one of them, and a rectangle of zero width or height contains nothing.
  bool Contains(Vector2f p) const { return p.x >= p0.x && p.y >= p0.y && p.x < p1.x && p.y < p1.y; }
  Rectanglef Intersect(const Rectanglef& o) const {
    Rectanglef r{{std::fmax(p0.x, o.p0.x), std::fmax(p0.y, o.p0.y)}, {std::fmin(p1.x, o.p1.x), std::fmin(p1.y, o.p1.y)}};
    // Rectangles that do not overlap would come out with a negative size. Spans 0 to 10 and 20 to
    // 30 first give p0.x = 20 and p1.x = 10; pulling p1.x up to 20 makes the width 0.
    if (r.p1.x < r.p0.x) r.p1.x = r.p0.x;
    if (r.p1.y < r.p0.y) r.p1.y = r.p0.y;
    return r;
  }
};

using Dictionary = std::unordered_map<String, String>;

}  // namespace uie
