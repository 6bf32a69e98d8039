// The RSP vertex kernels of the shader library against CPU models written from the console's
// rules: vertices recorded by the interpreter from a real display list (lights, fog, look-at and
// matrices loaded by their commands) go through the processing pass, whose positions, lit colours,
// fog alpha and generated coordinates must match; the vertex depth test at one and four samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/core/tests/raster_test_support.h"
#include "renderer/dl/tests/harness.h"

namespace Zaph {
namespace {

using namespace tarnel;
using ZaphTest::Harness;
using ZaphTest::List;

// The matrices are 64-byte records (sixteen 16.16 values), so the modelview starts right behind
// the projection at 0x3040. The other blocks need room up to the next address: forty 16-byte
// vertices take 0x280 bytes from 0x4000.
constexpr uint32_t ProjectionAddress = 0x3000;
constexpr uint32_t ModelViewAddress = 0x3040;
constexpr uint32_t ViewportAddress = 0x3800;
constexpr uint32_t LightAddress = 0x3900;   // eight 16-byte light records
constexpr uint32_t LookAtAddress = 0x3A00;  // look-at X, then Y
constexpr uint32_t VertexAddress = 0x4000;
// recordScene loads these in two batches of 20, and check expects exactly this many recorded
// vertices. Above 42 the alpha in sceneVertices, six times the index, would no longer fit a byte.
constexpr uint32_t VertexCount = 40;
constexpr double Radius = 50.0;

using Matrix = std::array<std::array<double, 4>, 4>;

// A matrix as the console's 16.16 fixed-point record holds it.
Matrix quantised(const Matrix& m) {
    // Goes through float and truncates towards zero: 0.8 becomes 52428.8, then 52428, then
    // 0.799988. The model uses these rounded matrices so that its tolerances don't have to absorb
    // the loss of precision in the recorded ones.
    Matrix q;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) q[i][j] = static_cast<int32_t>(static_cast<float>(m[i][j]) * 65536.0f) / 65536.0;
    }
    return q;
}

void writeMatrix(Harness& h, uint32_t address, const Matrix& m) {
    float f[16];
    // Flattened row by row: element 7 is row 1, column 3.
    for (int i = 0; i < 16; i++) f[i] = static_cast<float>(m[i / 4][i % 4]);
    h.ram.fixedMatrix(address, f);
}

Matrix perspective() {
    // A 45 degree vertical field of view, so the tangent is taken of the 22.5 degree half angle.
    // Clip w is minus the eye-space z, and depth runs from -1 at the near distance of 10 to 1 at
    // 1000: at z = -10, clip z is -10 and w is 10.
    const double f = 1.0 / std::tan(45.0 * M_PI / 360.0), aspect = 4.0 / 3.0, n = 10.0, z = 1000.0;
    return {{{f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, (n + z) / (n - z), -1}, {0, 0, 2 * n * z / (n - z), 0}}};
}

// A camera at `eye` looking at the origin, in the row-vector convention.
Matrix lookAt(double ex, double ey, double ez) {
    // Divides by the length without a check, so the vector must not be zero.
    auto normalise = [](std::array<double, 3> v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    auto cross = [](std::array<double, 3> a, std::array<double, 3> b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const std::array<double, 3> eye = {ex, ey, ez};
    const std::array<double, 3> f = normalise({-ex, -ey, -ez});
    // The up direction is fixed at +Y. An eye straight above or below the origin would make this
    // cross product zero and the division in normalise meaningless, so the eye needs some
    // horizontal offset.
    const std::array<double, 3> s = normalise(cross(f, {0, 1, 0}));
    const std::array<double, 3> u = cross(s, f);
    auto dot = [](std::array<double, 3> a, std::array<double, 3> b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // The camera's axes sit in the columns and the translation in the last row, because points are
    // row vectors multiplied from the left. The camera looks down -Z: the origin lands at z =
    // -|eye|, about -155 for the eye used here.
    return {{{s[0], u[0], -f[0], 0}, {s[1], u[1], -f[1], 0}, {s[2], u[2], -f[2], 0}, {-dot(eye, s), -dot(eye, u), dot(eye, f), 1}}};
}

// One light of a scene, written to console memory by recordScene and evaluated again by model.
// Direction and position share the same bytes of the console's record, so only one of them is used
// per light.
struct Light {
    uint8_t color[3];
    // A zero kc marks a directional light and the position is then ignored. A nonzero kc makes it
    // a point light, with kc, kl and kq as the constant, linear and quadratic parts of its
    // attenuation.
    uint8_t kc = 0, kl = 0, kq = 0;
    int8_t direction[3] = {};   // directional lights
    int16_t position[3] = {};   // point lights
};

// The inputs of one test case, read by both recordScene and model. The light list must not be
// empty: its last entry is taken as the ambient light, and the count sent to the console is the
// size minus one.
struct Scene {
    const char* name;
    std::vector<Light> lights;  // the directional or point lights, then the ambient light
    bool pointLighting = false;
    bool fog = false;
    int16_t fogMultiplier = 0, fogOffset = 0;
    bool textureGeneration = false, linearGeneration = false;
    // Scales are fractions of 65536, so 0x8000 is one half.
    uint16_t scaleS = 0x8000, scaleT = 0x8000;
    // Needed when textureGeneration is set; model divides by the length of both vectors, so
    // neither may be zero then.
    int8_t lookAtX[3] = {}, lookAtY[3] = {};
};

struct SceneVertex {
    int16_t position[3];
    int8_t normal[3];
    uint8_t alpha;
};

// Points on a sphere whose normals face every way, the first ones towards and away from the
// light of the directional scenes.
std::vector<SceneVertex> sceneVertices() {
    // The list is the same at every call. recordScene and check each build their own copy and rely
    // on index i meaning the same vertex in both.
    std::vector<SceneVertex> out;
    auto add = [&](double x, double y, double z) {
        // Scales the point to unit length first, then rounds position and normal separately. For
        // (0, 1, 1) the components are 0.7071, giving a position of 35 and a normal of 85. The
        // factor 120 keeps normals inside a signed byte, and as they are later divided by 127 they
        // are slightly shorter than unit length, about 0.945.
        const double l = std::sqrt(x * x + y * y + z * z);
        x /= l, y /= l, z /= l;
        SceneVertex v;
        v.position[0] = int16_t(std::lround(x * Radius));
        v.position[1] = int16_t(std::lround(y * Radius));
        v.position[2] = int16_t(std::lround(z * Radius));
        v.normal[0] = int8_t(std::lround(x * 120));
        v.normal[1] = int8_t(std::lround(y * 120));
        v.normal[2] = int8_t(std::lround(z * 120));
        // The index times six gives each vertex its own alpha, up to 234 for the last, so a mix-up
        // of vertices shows in the alpha comparison.
        v.alpha = uint8_t(out.size() * 6);
        out.push_back(v);
    };
    add(0, 1, 1);
    add(0, -1, -1);
    add(1, 0, 0);
    while (out.size() < VertexCount) {
        const double k = double(out.size());
        // Spherical coordinates with two unrelated angle steps, which spread the points over the
        // sphere. The vector has unit length by construction, so the division in add is well
        // defined.
        add(std::sin(k * 1.3) * std::cos(k * 0.7), std::cos(k * 1.3), std::sin(k * 1.3) * std::sin(k * 0.7));
    }
    return out;
}

// The eye is at (90, 40, 120), about 155 units from the origin. With a sphere of radius 50 the
// clip w stays near 105 or above, so no vertex comes close to a division by zero.
constexpr double EyeX = 150.0 * 0.6, EyeY = 40.0, EyeZ = 150.0 * 0.8;

// Records the scene's vertices through the display list the stand-in game uses for its sphere.
void recordScene(Harness& h, const Scene& s) {
    writeMatrix(h, ProjectionAddress, perspective());
    writeMatrix(h, ModelViewAddress, lookAt(EyeX, EyeY, EyeZ));
    // Viewport values are in quarter pixels: 640 and 480 stand for 160 and 120, half of a 320 by
    // 240 screen, used both as scale and as centre.
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    h.ram.viewport(ViewportAddress, scale, translate);
    for (size_t i = 0; i < s.lights.size(); i++) {
        const Light& l = s.lights[i];
        const uint32_t a = LightAddress + uint32_t(i) * 16;
        // The record holds its colour twice, at bytes 0 to 2 and 4 to 6. The bytes left over at 3
        // and 7 carry kc and kl.
        for (int c = 0; c < 3; c++) {
            h.ram.u8(a + c, l.color[c]);
            h.ram.u8(a + 4 + c, l.color[c]);
        }
        h.ram.u8(a + 3, l.kc);
        h.ram.u8(a + 7, l.kl);
        // Bytes 8 onwards hold three 16-bit position values for a point light, with kq behind them
        // at byte 14, or three signed direction bytes for a directional one. The choice must
        // follow kc, as it does in model.
        if (l.kc != 0) {
            for (int c = 0; c < 3; c++) h.ram.u16(a + 8 + c * 2, uint16_t(l.position[c]));
            h.ram.u8(a + 14, l.kq);
        } else {
            for (int c = 0; c < 3; c++) h.ram.u8(a + 8 + c, uint8_t(l.direction[c]));
        }
    }
    // A look-at vector uses the layout of a light record, with its direction at byte 8. The Y
    // record starts 24 bytes after the X record, matching the second load further down.
    for (int c = 0; c < 3; c++) {
        h.ram.u8(LookAtAddress + 8 + c, uint8_t(s.lookAtX[c]));
        h.ram.u8(LookAtAddress + 24 + 8 + c, uint8_t(s.lookAtY[c]));
    }
    const std::vector<SceneVertex> vertices = sceneVertices();
    for (uint32_t i = 0; i < VertexCount; i++) {
        const SceneVertex& v = vertices[i];
        // With lighting on, the three upper bytes of the colour word are the normal and the lowest
        // is alpha. The casts to uint8_t come before the shifts so that a negative component can't
        // spread its sign into its neighbours: -85 becomes 0xAB.
        h.ram.vertex(VertexAddress + i * 16, v.position[0], v.position[1], v.position[2], int16_t(i * 32), int16_t(i * 16),
                     (uint32_t(uint8_t(v.normal[0])) << 24) | (uint32_t(uint8_t(v.normal[1])) << 16) |
                         (uint32_t(uint8_t(v.normal[2])) << 8) | v.alpha);
    }
    h.useFamily(GBIUCode::F3DEX2);
    h.processor->currentGBI->pointLighting = s.pointLighting;
    uint32_t mode = 0x00220405;  // z-buffer, shade, back faces culled, lighting, smooth
    if (s.pointLighting) mode |= 0x400000;
    if (s.fog) mode |= 0x10000;
    // The linear bit is set only together with the generation bit, since it selects a variant of
    // generation.
    if (s.textureGeneration) mode |= 0x40000 | (s.linearGeneration ? 0x80000 : 0);
    List l;
    l.setColorImage(0, 2, 320, 0x100000).setScissor(0, 0, 0, 1280, 960);
    l.ex2Texture(s.scaleS, s.scaleT, 0, 0, 1);
    // The low 24 bits of this command are the mask of mode bits to keep. Zero drops them all, so
    // the mode after it is exactly the value built above, whatever the harness started with.
    l.add(0xD9000000, mode);
    l.ex2Viewport(ViewportAddress);
    // The count leaves out the ambient light and is given in units of 24 bytes: four lights,
    // ambient included, give 3 * 24 = 72.
    l.ex2MoveWord(2, 0, uint32_t(s.lights.size() - 1) * 24);
    for (size_t i = 0; i < s.lights.size(); i++) {
        // Slots in the microcode's memory are 24 bytes apart although the records in RAM are 16.
        // Slots 0 and 1 belong to the look-at vectors, so light 0 goes to offset 48 and light 1 to
        // 72.
        l.ex2MoveMem(10, 16, uint32_t(i + 2) * 24, LightAddress + uint32_t(i) * 16);
    }
    l.ex2MoveMem(10, 16, 0, LookAtAddress);
    l.ex2MoveMem(10, 16, 24, LookAtAddress + 24);
    // Multiplier in the upper half, offset in the lower. The uint16_t casts keep a negative offset
    // from overwriting the multiplier: 0x1400 and -0x1300 pack to 0x1400ED00.
    if (s.fog) l.ex2MoveWord(8, 0, (uint32_t(uint16_t(s.fogMultiplier)) << 16) | uint16_t(s.fogOffset));
    l.ex2Matrix(ProjectionAddress, true, true, false).ex2Matrix(ModelViewAddress, false, true, false);
    // The microcode's vertex cache holds 32 entries, so 40 vertices need two loads. Both start at
    // slot 0; the second reuses the cache, while the recorded workload keeps the vertices of both.
    // Lights, fog and matrices must be in place before this, as they apply to vertices when these
    // are loaded.
    l.ex2Vertex(VertexAddress, 20, 0).ex2Vertex(VertexAddress + 20 * 16, VertexCount - 20, 0);
    l.ex2EndDisplayList();
    h.run(l);
}

// What model predicts for one vertex. The coordinates s and t are filled in only for scenes with
// texture generation and stay zero otherwise.
struct Expected {
    double x, y, z, w;
    double s, t;
    double r, g, b, a;
};

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The processing pass's rules, from the scene's own inputs: W the modelview, VP the projection,
// V the screen transform of the viewport record.
Expected model(const Scene& s, const SceneVertex& v, const ViewportTransform& V) {
    // The products are taken in two stages instead of with one combined matrix, because point
    // lights need the intermediate position. That position, called world here, is in the camera's
    // space, since the modelview includes the camera.
    const Matrix W = quantised(lookAt(EyeX, EyeY, EyeZ));
    const Matrix VP = quantised(perspective());
    const double p[4] = {double(v.position[0]), double(v.position[1]), double(v.position[2]), 1.0};
    double world[4] = {}, clip[4] = {};
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < 4; k++) world[j] += p[k] * W[k][j];
    }
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < 4; k++) clip[j] += world[k] * VP[k][j];
    }
    // Divided by 127 and deliberately not renormalised, so a surface facing a light squarely gets
    // a factor of about 0.945 rather than 1.
    const double n[3] = {v.normal[0] / 127.0, v.normal[1] / 127.0, v.normal[2] / 127.0};
    // The column-vector product W . d turns an eye-space direction into model space.
    auto toModel = [&](const double* d, double* out, bool normalise) {
        // Row vectors go through W by its columns; taking its rows here applies the transpose,
        // which undoes the rotation. Lighting can then use the untransformed normal. A zero vector
        // stays zero instead of being divided.
        for (int i = 0; i < 3; i++) out[i] = W[i][0] * d[0] + W[i][1] * d[1] + W[i][2] * d[2];
        const double l = std::sqrt(dot3(out, out));
        if (normalise && l > 0) {
            for (int i = 0; i < 3; i++) out[i] /= l;
        }
    };
    Expected e{};
    e.w = clip[3];
    e.x = clip[0] / clip[3] * V.scale.x + V.translate.x;
    // Divided by minus w because screen y grows downwards while clip y grows upwards.
    e.y = clip[1] / -clip[3] * V.scale.y + V.translate.y;
    e.z = clip[2] / clip[3] * V.scale.z + V.translate.z;

    // Fog replaces the vertex's own alpha. With a multiplier of 5120 and an offset of -4864, a z/w
    // of 0.97 gives 102.4 and so an alpha of about 0.40, while 0.95 gives 0. Negative clip z
    // counts as 0.
    e.a = s.fog ? std::clamp((std::max(clip[2], 0.0) / clip[3] * s.fogMultiplier + s.fogOffset) / 255.0, 0.0, 1.0)
                : v.alpha / 255.0;

    if (s.textureGeneration) {
        double g[2];
        // The X vector produces s and the Y vector produces t.
        const int8_t* bytes[2] = {s.lookAtX, s.lookAtY};
        for (int k = 0; k < 2; k++) {
            double L[3] = {double(bytes[k][0]), double(bytes[k][1]), double(bytes[k][2])};
            const double length = std::sqrt(dot3(L, L));
            for (double& c : L) c /= length;
            double d[3];
            toModel(L, d, true);
            // The clamp keeps rounding from pushing the cosine outside the domain of acos.
            const double c = std::clamp(dot3(d, n), -1.0, 1.0);
            // Both formulas run from 0 at a cosine of -1 through 512 at 0 to 1024 at 1, and differ
            // in between: a cosine of 0.5 gives 768 in the plain form and about 682.7 in the
            // linear one.
            g[k] = s.linearGeneration ? std::acos(-c) * (1024.0 / M_PI) : (c + 1.0) * 512.0;
        }
        // With a scale of 0x0F80 the largest generated value, 1024, becomes 62; with 0x07C0 it
        // becomes 31.
        e.s = s.scaleS / 65536.0 * g[0];
        e.t = s.scaleT / 65536.0 * g[1];
    }

    const Light& ambient = s.lights.back();
    double rgb[3] = {ambient.color[0] / 255.0, ambient.color[1] / 255.0, ambient.color[2] / 255.0};
    // Written as j + 1 < size to stop before the ambient light, which has already been used as the
    // starting colour.
    for (size_t j = 0; j + 1 < s.lights.size(); j++) {
        const Light& l = s.lights[j];
        double factor;
        // Decided light by light, so a scene with point lighting enabled can still contain
        // directional lights.
        if (l.kc == 0) {
            const double dir[3] = {double(l.direction[0]), double(l.direction[1]), double(l.direction[2])};
            double d[3];
            toModel(dir, d, true);
            factor = std::max(dot3(n, d), 0.0);
        } else {
            double delta[3];
            for (int i = 0; i < 3; i++) delta[i] = l.position[i] - world[i];
            // The z difference is counted twice, so this is not the plain distance: (3, 4, 0)
            // gives 5, but (0, 0, 4) gives about 5.66. The direction is divided by the same value
            // and is therefore not of unit length, which is why toModel is told not to normalise
            // it.
            const double dist = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + 2 * delta[2] * delta[2]);
            if (dist > 0) {
                for (double& c : delta) c /= dist;
            }
            double u[3];
            toModel(delta, u, false);
            // The factor of four saturates early: a dot product of 0.25 already gives full
            // intensity.
            const double intensity = std::clamp(dot3(n, u) * 4.0, 0.0, 1.0);
            double a = 1.0 / (0.5 + l.kc / 16.0 + l.kl / 32768.0 * dist + l.kq / 524288.0 * dist * dist);
            // Attenuation above one wraps round instead of saturating. A kc of 1 close to the
            // light gives 1 / 0.5625 = 1.778, which wraps to 0.778. The modulus is slightly above
            // one so that exactly 1 survives.
            a = std::fmod(a, 1.0000009536743164);
            factor = intensity * a;
        }
        for (int c = 0; c < 3; c++) rgb[c] += l.color[c] / 255.0 * factor;
    }
    // The sum is clamped once at the end, not after each light.
    e.r = std::min(rgb[0], 1.0);
    e.g = std::min(rgb[1], 1.0);
    e.b = std::min(rgb[2], 1.0);
    return e;
}

// Runs the compute kernels on a real device. The shader library is static, so the tests of a suite
// share one set of pipelines.
class RSPKernels : public test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Built by the first test of a suite, after the base class has made the device available.
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonPipelines(test::gpu().renderInterface.get(), &device());
        }
    }
    // Leaves the pointer null, so the next suite, including those of the derived fixture, builds
    // its own library.
    static void TearDownTestSuite() { library.reset(); }

    std::unique_ptr<RenderBuffer> deviceBuffer(const void* data, size_t size, uint32_t flags) {
        // Pads to at least 64 zero bytes, so an empty list still gives a buffer that can be
        // created and bound. The size check below keeps memcpy away from the possibly null data of
        // an empty vector.
        std::vector<uint8_t> bytes(std::max<size_t>(size, 64), 0);
        if (size != 0) std::memcpy(bytes.data(), data, size);
        auto staging = uploadBuffer(bytes.data(), bytes.size());
        auto buffer = defaultBuffer(bytes.size(), flags);
        submit([&](RenderCommandList& list) { list.copyBuffer(buffer.get(), staging.get()); });
        return buffer;
    }
    template <typename T>
    std::unique_ptr<RenderBuffer> deviceBuffer(const std::vector<T>& list, uint32_t flags) {
        return deviceBuffer(list.data(), list.size() * sizeof(T), flags);
    }

    struct Outputs {
        std::vector<float> pos, tc, col;
    };

    // Uploads the recorded lists as the frame pipeline lays them out and runs the processing pass.
    Outputs process(const DrawData& d) {
        // One world index is recorded per vertex, so the length of this list is the vertex count.
        const uint32_t count = uint32_t(d.srcWorldIndices.size());
        // The descriptor set refers to these buffers and views, so they are kept here until the
        // dispatch has been submitted and the results read back.
        std::vector<std::unique_ptr<RenderBuffer>> buffers;
        std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
        RSPProcessDescriptorSet set(&device());
        auto formatted = [&](auto& list, uint32_t binding, std::initializer_list<RenderFormat> formats,
                             std::initializer_list<uint32_t> bindings) {
            buffers.push_back(deviceBuffer(list, RenderBufferFlag::FORMATTED));
            auto b = bindings.begin();
            for (RenderFormat f : formats) {
                views.push_back(buffers.back()->createBufferFormattedView(f));
                // Without explicit bindings the single binding is used; otherwise each format
                // takes the next entry of the list, which lets one buffer appear under several
                // formats.
                set.get()->setBuffer(b == bindings.end() ? binding : *b++, buffers.back().get(), 0, nullptr,
                                     views.back().get());
            }
        };
        auto structured = [&](auto& list, uint32_t binding, uint32_t stride) {
            buffers.push_back(deviceBuffer(list, RenderBufferFlag::STORAGE));
            const RenderBufferStructuredView view{stride};
            set.get()->setBuffer(binding, buffers.back().get(), 0, &view);
        };
        formatted(d.srcPos, set.srcPos, {RenderFormat::R32G32B32_FLOAT}, {});
        formatted(d.srcVel, set.srcVel, {RenderFormat::R32G32B32_FLOAT}, {});
        formatted(d.srcTc, set.srcTc, {RenderFormat::R32G32_FLOAT}, {});
        formatted(d.srcTcVel, set.srcTcVel, {RenderFormat::R32G32_FLOAT}, {});
        // The same bytes are bound twice, unsigned as colours and signed as normals: 0xAB reads as
        // 171 through one view and as -85 through the other. The binding argument of 0 is not used
        // here.
        formatted(d.srcCol, 0, {RenderFormat::R8G8B8A8_UINT, RenderFormat::R8G8B8A8_SINT}, {set.srcCol, set.srcNorm});
        formatted(d.srcViewProjIndices, set.srcViewProjIndices, {RenderFormat::R16_UINT}, {});
        formatted(d.srcWorldIndices, set.srcWorldIndices, {RenderFormat::R16_UINT}, {});
        formatted(d.srcFogIndices, set.srcFogIndices, {RenderFormat::R16_UINT}, {});
        formatted(d.srcLightIndices, set.srcLightIndices, {RenderFormat::R16_UINT}, {});
        formatted(d.srcLightCounts, set.srcLightCounts, {RenderFormat::R8_UINT}, {});
        formatted(d.srcLookAtIndices, set.srcLookAtIndices, {RenderFormat::R16_UINT}, {});
        // The strides must equal the record sizes of the vectors' element types, or the shader
        // reads shifted records from the second element on.
        structured(d.rspViewportVector, set.rspViewportVector, 24);
        structured(d.rspFogVector, set.rspFogVector, 8);
        structured(d.rspLightVector, set.rspLightVector, 48);
        structured(d.rspLookAtVector, set.rspLookAtVector, 24);
        structured(d.viewProjTransforms, set.viewProjTransforms, 64);
        structured(d.worldTransforms, set.worldTransforms, 64);
        const uint32_t outputFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
        auto pos = defaultBuffer(count * 16, outputFlags), tc = defaultBuffer(count * 8, outputFlags),
             col = defaultBuffer(count * 16, outputFlags);
        const RenderBufferStructuredView v16{16}, v8{8};
        set.get()->setBuffer(set.dstPos, pos.get(), 0, &v16);
        set.get()->setBuffer(set.dstTc, tc.get(), 0, &v8);
        set.get()->setBuffer(set.dstCol, col.get(), 0, &v16);
        const RSPProcessCB constants{0, count, 0.0f, 1.0f};
        submit([&](RenderCommandList& list) {
            RenderBufferBarrier toWrite[] = {{pos.get(), RenderBufferAccess::WRITE},
                                             {tc.get(), RenderBufferAccess::WRITE},
                                             {col.get(), RenderBufferAccess::WRITE}};
            list.barriers(RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
            list.setPipeline(library->rspProcessPipeline.get());
            list.setComputePipelineLayout(library->rspProcessLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(set.get(), 0);
            // Groups cover 64 vertices and the division rounds up, so 40 vertices take one group
            // and 65 would take two.
            list.dispatch((count + 63) / 64, 1, 1);
        });
        auto floats = [&](RenderBuffer& b, uint64_t size) {
            const std::vector<uint8_t> bytes = readBuffer(b, size);
            std::vector<float> f(size / 4);
            std::memcpy(f.data(), bytes.data(), size);
            return f;
        };
        return {floats(*pos, count * 16), floats(*tc, count * 8), floats(*col, count * 16)};
    }

    // Records the scene, runs the pass and compares every vertex with the model; returns the
    // pass's colours.
    std::vector<float> check(const Scene& s) {
        Harness h;
        recordScene(h, s);
        // A reference into the harness's state, so the harness has to outlive the comparisons
        // below.
        const DrawData& d = h.state->workload->drawData;
        EXPECT_EQ(d.srcWorldIndices.size(), VertexCount) << s.name;
        // The expectation above doesn't stop the function, and ASSERT macros can't be used where a
        // value is returned. Returning early avoids indexing past the lists; callers detect it by
        // the empty result.
        if (d.srcWorldIndices.size() != VertexCount) return {};
        const Outputs out = process(d);
        const std::vector<SceneVertex> vertices = sceneVertices();
        for (uint32_t i = 0; i < VertexCount; i++) {
            // The viewport is looked up through the vertex's own index, as the recorded lists may
            // hold several.
            const Expected e = model(s, vertices[i], d.rspViewportVector.at(d.srcViewProjIndices[i]));
            const float* p = &out.pos[i * 4];
            const float* c = &out.col[i * 4];
            // The interpreter's own screen position, and the model's.
            EXPECT_NEAR(p[0], d.posScreen[i * 4], 0.01) << s.name << " vertex " << i;
            EXPECT_NEAR(p[1], d.posScreen[i * 4 + 1], 0.01) << s.name << " vertex " << i;
            EXPECT_NEAR(p[2], d.posScreen[i * 4 + 2], 0.01) << s.name << " vertex " << i;
            EXPECT_NEAR(p[0], e.x, 0.05) << s.name << " vertex " << i;
            EXPECT_NEAR(p[1], e.y, 0.05) << s.name << " vertex " << i;
            EXPECT_NEAR(p[2], e.z, 0.05) << s.name << " vertex " << i;
            EXPECT_NEAR(p[3], e.w, 0.01) << s.name << " vertex " << i;
            EXPECT_NEAR(c[0], e.r, 1e-3) << s.name << " vertex " << i;
            EXPECT_NEAR(c[1], e.g, 1e-3) << s.name << " vertex " << i;
            EXPECT_NEAR(c[2], e.b, 1e-3) << s.name << " vertex " << i;
            EXPECT_NEAR(c[3], e.a, 1e-3) << s.name << " vertex " << i;
            // Without generation the model leaves s and t at zero, so there is nothing to compare.
            if (s.textureGeneration) {
                EXPECT_NEAR(out.tc[i * 2], e.s, 0.05) << s.name << " vertex " << i;
                EXPECT_NEAR(out.tc[i * 2 + 1], e.t, 0.05) << s.name << " vertex " << i;
            }
        }
        return out.col;
    }

    static std::unique_ptr<ShaderLibrary> library;
};

std::unique_ptr<ShaderLibrary> RSPKernels::library;

// The stand-in game's light: white from the upper front of the camera, a quarter-grey ambient.
Scene directionalScene() {
    Scene s{"directional"};
    Light light{{255, 255, 255}};
    // Given as (0, 90, 90), not unit length; the direction is normalised before use.
    light.direction[1] = 90;
    light.direction[2] = 90;
    s.lights = {light, Light{{64, 64, 64}}};
    return s;
}

TEST_F(RSPKernels, DirectionalLightLightsTheFacesTurnedTowardsIt) {
    const Scene s = directionalScene();
    const std::vector<float> colors = check(s);
    ASSERT_FALSE(colors.empty());
    // Vertex 0's normal points the light's way in the camera's space only roughly: it is lit well
    // above the ambient term; vertex 1 faces away and keeps the ambient term alone.
    EXPECT_GT(colors[0], 0.25f + 0.3f);
    // Element 4 is the red channel of vertex 1, as colours have four floats per vertex.
    EXPECT_NEAR(colors[4], 64 / 255.0f, 1e-3);
}

TEST_F(RSPKernels, TwoColouredDirectionalLights) {
    Scene s{"two directional"};
    Light red{{200, 30, 0}}, blue{{0, 40, 220}};
    // The two lights come from roughly opposite sides and have different colours, so a swapped
    // light or a missing term changes the channels differently.
    red.direction[0] = 127;
    blue.direction[0] = -60;
    blue.direction[1] = 100;
    blue.direction[2] = -20;
    s.lights = {red, blue, Light{{10, 20, 30}}};
    check(s);
}

TEST_F(RSPKernels, PointLights) {
    Scene s{"point"};
    s.pointLighting = true;
    Light near{{255, 200, 100}}, far{{50, 120, 255}}, directional{{30, 30, 30}};
    // A kc of 8 makes the constant part 0.5 + 0.5 = 1, so this light's attenuation stays below
    // one. The kc of 1 on the other light takes it above one near the light, into the wrapping
    // range.
    near.kc = 8, near.kl = 40, near.kq = 10;
    near.position[0] = 20, near.position[1] = 60, near.position[2] = -100;
    far.kc = 1, far.kl = 0, far.kq = 2;
    far.position[0] = -80, far.position[1] = -10, far.position[2] = -160;
    // Its kc stays 0, so it is evaluated as a directional light within a point-lit scene.
    directional.direction[2] = 127;
    s.lights = {near, far, directional, Light{{16, 16, 16}}};
    const std::vector<float> colors = check(s);
    ASSERT_FALSE(colors.empty());
    float brightest = 0;
    for (uint32_t i = 0; i < VertexCount; i++) brightest = std::max(brightest, colors[i * 4]);
    // Ambient and directional red add up to at most 46 / 255, about 0.18, so passing 0.3 proves
    // that a point light contributes.
    EXPECT_GT(brightest, 0.3f);
}

TEST_F(RSPKernels, FogAndTextureGeneration) {
    // Runs both generation formulas on otherwise equal scenes.
    for (bool linear : {false, true}) {
        Scene s = directionalScene();
        s.name = linear ? "fog and linear generation" : "fog and generation";
        s.fog = true;
        s.fogMultiplier = 0x1400;
        s.fogOffset = -0x1300;
        s.textureGeneration = true;
        s.linearGeneration = linear;
        s.scaleS = 0x0F80;
        s.scaleT = 0x07C0;
        s.lookAtX[0] = 127;
        s.lookAtY[1] = 127;
        s.lookAtY[2] = 30;
        check(s);
    }
}

// The vertex depth test: a table of vertices in front of, level with and behind the background
// depth, at two resolution scales, against the rule of the interpreter's vertex test. At one sample
// the background holds a gradient; at four samples, a cleared value in every sample.
class VertexTestZ : public RSPKernels, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        RSPKernels::SetUp();
        // The library outlives a single test, so the extra pipelines are made once and found again
        // by later tests of the suite.
        if (library->rspVertexTestZPipeline == nullptr) {
            library->setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), test::forcedMultisampling(4));
        }
    }
};

TEST_P(VertexTestZ, CollapsesTheFacesOfAHiddenVertexAndCopiesTheOthers) {
    const uint32_t samples = GetParam();
    constexpr uint32_t Width = 16, Height = 8;
    std::vector<float> background(Width * Height, 0.5f);
    std::unique_ptr<RenderTexture> depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    if (samples == 1) {
        // Steps of 1/128, exact in a float, so each texel has its own depth and reading the wrong
        // one can change the result of the equality case.
        for (uint32_t i = 0; i < Width * Height; i++) background[i] = float(i) / float(Width * Height);
        depth = texture(Width, Height, RenderFormat::R32_FLOAT, RenderTextureFlag::NONE);
        upload(*depth, RenderFormat::R32_FLOAT, Width, Height, background.data(), background.size() * 4,
               RenderTextureLayout::SHADER_READ);
    } else {
        // A multisampled texture is filled by clearing it as a render target, not by an upload.
        // The clear value must equal the 0.5 already in the background table, which the
        // expectations are computed from.
        depth = texture(Width, Height, RenderFormat::R32_FLOAT, RenderTextureFlag::RENDER_TARGET, samples);
        const RenderTexture* attachments[] = {depth.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        framebuffer = device().createFramebuffer(desc);
        submit([&](RenderCommandList& list) {
            RenderTextureBarrier toWrite[] = {{depth.get(), RenderTextureLayout::COLOR_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, RenderColor{0.5f, 0, 0, 0});
            RenderTextureBarrier toRead[] = {{depth.get(), RenderTextureLayout::SHADER_READ}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
        });
    }
    auto backgroundAt = [&](float x, float y, const float scale[2]) {
        // Scales, then truncates to a texel. With a scale of (2, 0.5) the point (5.7, 3.2) becomes
        // column 11, row 1, which is element 27. The cases must stay inside 16 by 8 after scaling.
        return background[uint32_t(int(y * scale[1])) * Width + uint32_t(int(x * scale[0]))];
    };

    struct Case {
        float x, y, z;
        float scale[2];
        uint32_t dstStart, count;
    };
    const float unit[2] = {1, 1}, half[2] = {2, 0.5f};
    std::vector<Case> cases;
    for (const float* scale : {unit, half}) {
        for (const auto& [x, y] : {std::pair{0.5f, 0.5f}, std::pair{5.7f, 3.2f}, std::pair{7.9f, 7.9f}}) {
            const float b = backgroundAt(x, y, scale);
            // Just in front, exactly level and just behind. The level case fixes that equal depth
            // counts as hidden.
            for (float z : {b - 0.01f, b, b + 0.01f}) cases.push_back({x, y, z, {scale[0], scale[1]}, 2, 6});
        }
    }
    cases.push_back({1, 1, 0.0f, {1, 1}, 0, 0});  // no faces: nothing written

    const uint32_t tested = 3;  // the tested vertex of the screen positions
    std::vector<uint32_t> srcFaces(12);
    // Values from 100 up can't be confused with the tested vertex index 3 or with the fill
    // pattern.
    for (uint32_t i = 0; i < srcFaces.size(); i++) srcFaces[i] = 100 + i;
    auto facesBuffer = deviceBuffer(srcFaces, RenderBufferFlag::STORAGE);
    RSPVertexTestZDescriptorSet set(&device());
    FramebufferDescriptorSet fbSet(&device());
    fbSet.get()->setTexture(fbSet.gBackgroundDepth, depth.get(), RenderTextureLayout::SHADER_READ);
    const RenderBufferStructuredView v16{16}, v4{4};
    set.get()->setBuffer(set.srcFaceIndices, facesBuffer.get(), 0, &v4);
    const RenderPipeline* pipeline =
        samples == 1 ? library->rspVertexTestZPipeline.get() : library->rspVertexTestZMSPipeline.get();
    const RenderPipelineLayout* layout =
        samples == 1 ? library->rspVertexTestZLayout.get() : library->rspVertexTestZMSLayout.get();
    ASSERT_NE(pipeline, nullptr);
    for (const Case& c : cases) {
        std::vector<float> positions(4 * 4, 0.0f);
        // The other three positions stay zero, so a shader reading the wrong vertex would see a
        // different place and depth.
        positions[tested * 4] = c.x, positions[tested * 4 + 1] = c.y, positions[tested * 4 + 2] = c.z;
        positions[tested * 4 + 3] = 1.0f;
        auto positionBuffer = deviceBuffer(positions, RenderBufferFlag::STORAGE);
        // A recognisable pattern shows which elements the shader wrote, including any outside the
        // requested range.
        std::vector<uint32_t> initial(12, 0xDEADBEEF);
        auto dst = deviceBuffer(initial, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
        set.get()->setBuffer(set.screenPos, positionBuffer.get(), 0, &v16);
        set.get()->setBuffer(set.dstFaceIndices, dst.get(), 0, &v4);
        // Source indices are read from element 3 and written from dstStart, two different offsets,
        // so mixing them up is visible.
        const RSPVertexTestZCB constants{{c.scale[0], c.scale[1]}, tested, 3, c.dstStart, c.count};
        submit([&](RenderCommandList& list) {
            RenderBufferBarrier toWrite[] = {{dst.get(), RenderBufferAccess::WRITE}};
            list.barriers(RenderBarrierStage::COMPUTE, toWrite, 1, nullptr, 0);
            list.setPipeline(pipeline);
            list.setComputePipelineLayout(layout);
            list.setComputePushConstants(0, &constants);
            list.setComputeDescriptorSet(set.get(), 0);
            list.setComputeDescriptorSet(fbSet.get(), 1);
            list.dispatch(1, 1, 1);
        });
        const std::vector<uint8_t> bytes = readBuffer(*dst, 48);
        std::vector<uint32_t> got(12);
        std::memcpy(got.data(), bytes.data(), 48);
        // A vertex is hidden when the background is at or in front of it.
        const bool hidden = backgroundAt(c.x, c.y, c.scale) <= c.z;
        for (uint32_t i = 0; i < 12; i++) {
            uint32_t expected = 0xDEADBEEF;
            // A hidden vertex has its faces' indices all set to itself, which leaves triangles
            // without area. Otherwise they are copied: with a start of 2, elements 2 to 7 receive
            // 103 to 108, and the rest keep the pattern.
            if (i >= c.dstStart && i < c.dstStart + c.count) expected = hidden ? tested : srcFaces[3 + i - c.dstStart];
            EXPECT_EQ(got[i], expected) << "vertex at " << c.x << "," << c.y << " z " << c.z << " scale " << c.scale[0]
                                        << ", index " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, VertexTestZ, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

}  // namespace
}  // namespace Zaph
