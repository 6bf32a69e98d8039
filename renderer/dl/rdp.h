// The RDP's state as display lists set it: tiles, images, colour registers, other modes and
// scissor, with the rectangle and triangle drawing that records draw calls.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/guest/fixed_rect.h"
#include "renderer/guest/gbi.h"
#include "renderer/guest/tile.h"
#include "renderer/math/vector.h"

namespace Zaph {

class State;

// Screen-edge alignment of rectangles and scissors (origins below 0x800 shift horizontal edges).
struct AlignmentRecord {
    uint16_t originLeft = 0x800;
    uint16_t originRight = 0x800;
    int32_t offsetLeft = 0;
    int32_t offsetTop = 0;
    int32_t offsetRight = 0;
    int32_t offsetBottom = 0;
    int32_t boundLeft = INT32_MIN;
    int32_t boundTop = INT32_MIN;
    int32_t boundRight = INT32_MAX;
    int32_t boundBottom = INT32_MAX;

    bool operator==(const AlignmentRecord &o) const = default;
};

// A register with a 16-entry push/pop stack; the current value is entry count - 1.
template <typename T> struct RegisterStack {
    static constexpr int32_t Depth = 16;
    T entries[Depth] = {};
    int32_t count = 1;

    T &top() { return entries[count - 1]; }
    const T &top() const { return entries[count - 1]; }
    void push() {
        if (count < Depth) {
            entries[count] = entries[count - 1];
            count++;
        }
    }
    bool pop() {
        if (count >= 2) {
            count--;
            return true;
        }
        return false;
    }
};

// The state of the console's rasteriser as the display lists set it.
class RDP {
public:
    static constexpr size_t TMEMBytes = 4096;

    // Cache-line aligned: the texture hash reads it with wide vector loads.
    alignas(64) uint8_t tmem[TMEMBytes] = {};
    ImageRecord textureImage;
    TileDescriptor tiles[8];
    uint64_t tileOverrides[8] = {};
    ImageRecord colorImage;
    uint32_t depthAddress = 0;
    bool colorImageChanged = false;
    bool depthImageChanged = false;
    AlignmentRecord rectAlignment;
    AlignmentRecord scissorAlignment;
    uint8_t rectMode = 0;
    uint16_t scissorOriginLeft[16] = {};
    uint16_t scissorOriginRight[16] = {};
    uint32_t extendedDrawFlags = 0;
    GBI *rdpCommandGBI = nullptr;
    uint8_t commandLengths[256] = {};
    State *state = nullptr;
    uint32_t otherModeLow = 0;
    uint32_t otherModeHigh = 0;
    RegisterStack<uint64_t> combine;
    RegisterStack<Float4> envColor;
    RegisterStack<Float4> primColor;
    RegisterStack<Float4> primLod;
    RegisterStack<Float4> primDepth;
    RegisterStack<Float4> blendColor;
    RegisterStack<Float4> fogColor;
    RegisterStack<uint32_t> fillColor;
    RegisterStack<FixedRect> scissor;
    uint8_t scissorMode[16] = {};
    int32_t convert[6] = {};
    Float4 keyCenter;
    Float4 keyScale;
    uint8_t pendingCommand[256] = {};
    uint32_t pendingFilled = 0;
    uint32_t pendingMissing = 0;
    // For each of the 512 TMEM word addresses, the last replayed load whose tile started there.
    std::vector<LoadOperation> loadTable;

    explicit RDP(State *state);
    ~RDP();
    void reset();
    void resetExtendedState();

    uint32_t maskImageAddress(uint32_t address) const;
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setCombine(uint64_t value);
    void setOtherMode(uint32_t high, uint32_t low);
    void setEnvColor(uint32_t color);
    void setBlendColor(uint32_t color);
    void setFogColor(uint32_t color);
    void setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color);
    void setPrimDepth(uint16_t z, uint16_t dz);
    void setFillColor(uint32_t color);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t width, uint32_t centerB, uint32_t scaleB);
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                 uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                           const AlignmentRecord &alignment);
    void setTileOverride(uint8_t tile, uint64_t hash);
    void clearTileOverride(uint8_t tile);
    int32_t alignX(int32_t x, uint16_t origin) const;

    void pushScissor();
    void popScissor();
    void pushCombine() { combine.push(); }
    void popCombine();
    void pushEnvColor() { envColor.push(); }
    void popEnvColor();
    void pushBlendColor() { blendColor.push(); }
    void popBlendColor();
    void pushFogColor() { fogColor.push(); }
    void popFogColor();
    void pushFillColor() { fillColor.push(); }
    void popFillColor();
    void pushPrimColor();
    void popPrimColor();

    void checkImageChanges();

    // Rectangles.
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const AlignmentRecord &alignment);
    void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
                 int16_t dtdy, bool flip);
    void texRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                        int16_t dsdx, int16_t dtdy, bool flip, const AlignmentRecord &alignment);
    void updateTexcoordBounds(float s, float t);
    // The same for the finite corners of a box of texture coordinates, as if each were given alone.
    void updateTexcoordBounds(float minS, float minT, float maxS, float maxT);
    // Screen-space triangles: 3 x count positions (x, y, z, w), texture coordinates and colours.
    void drawTriangles(uint32_t count, const float *positions, const float *texcoords, const float *colors,
                       uint8_t tile, uint8_t levels);

    // TMEM loads: recorded at command time, copied when the flush replays them.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void copyTile(const TileDescriptor &tile, const ImageRecord &image, bool record);
    void copyBlock(const TileDescriptor &tile, const ImageRecord &image, bool record);
    void copyTLUT(const TileDescriptor &tile, const ImageRecord &image, bool record);
    void checkFramebufferOverlap(uint64_t start, uint64_t end);
    // Notes TMEM words loaded from framebuffer memory and, for tile and block loads that map to a
    // rectangle of the framebuffer, the tile copy that serves them.
    // Whether a tile load of the rectangle from the texture image would read a rectangle of a
    // rendered framebuffer (so that a tile copy can serve it); false with GPU copies off.
    bool checkFramebufferTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void recordFramebufferLoad(uint32_t tmemWord, uint32_t words, uint32_t wordMask, uint64_t start, uint64_t end,
                               uint32_t lineTexels, uint32_t rows, bool split, bool tileCopy);
    // The hash of the bytes a tile load of the rectangle would read from the current texture
    // image, with the image's siz, fmt, load word and palette; true when a replacement exists.
    bool hashBackground(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz, uint8_t fmt,
                        uint16_t loadWord, uint16_t palette, uint64_t &hash);
    // Replays a recorded load into TMEM.
    void replayLoad(const LoadOperation &operation);
    // The TMEM words a replay of a load of the given type would write.
    static uint64_t loadWords(uint32_t type, const TileDescriptor &tile, const ImageRecord &image);
    // TMEM words the replays have written (a count of work done, for tests).
    uint64_t replayedWords = 0;
    void setRDPCommandGBI(GBI *gbi) { rdpCommandGBI = gbi; }

private:
    void markChanged(uint32_t kind);
    void rectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip, const AlignmentRecord &alignment);
    void setRectangleTexture(uint8_t tile);
    void recordLoad(uint32_t type, uint8_t tile);
    // Developer-mode warning when the texture image and the tile disagree on the pixel size.
    void warnPixelSizeMismatch(const char *command, uint8_t tile);
    void loadWarning(const char *format, ...);
    uint32_t cycleType() const { return (otherModeHigh >> 20) & 3; }
};

} // namespace Zaph
