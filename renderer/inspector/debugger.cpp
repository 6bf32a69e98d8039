#include "renderer/inspector/debugger.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>
#include <string>

#include <imgui.h>

#include "renderer/core/raster_shader.h"
#include "renderer/framebuffers/color_conversions.h"
#include "renderer/inspector/draw_call_texts.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/inspector.h"
#include "renderer/inspector/texture_replacement_panel.h"
#include "renderer/math/transform.h"

namespace Zaph {

namespace {

// The workload thread may render while the panel writes the colours.
void setHighlight(DrawCall &call, uint32_t colour) {
    std::atomic_ref<uint32_t>(call.highlightColor).store(colour, std::memory_order_relaxed);
}

uint32_t hoveredColour() { return packRGBA32(Float4{1.0f, 0.0f, 1.0f, 0.5f}); }

uint32_t nativeSamplerColour(const Workload &workload, const DrawCall &call) {
    if (call.rdpTileCount == 0) {
        return packRGBA32(Float4{0.25f, 0.25f, 0.25f, 0.5f});
    }
    uint32_t native = 0;
    for (uint32_t t = 0; t < call.rdpTileCount; t++) {
        const size_t index = size_t(call.rdpTileIndex) + t;
        if (index < workload.drawData.rdpTiles.size() && workload.drawData.rdpTiles[index].nativeSampling != 0) {
            native++;
        }
    }
    if (native == call.rdpTileCount) return packRGBA32(Float4{0.25f, 0.75f, 0.25f, 0.5f});
    if (native == 0) return packRGBA32(Float4{0.75f, 0.25f, 0.25f, 0.5f});
    return packRGBA32(Float4{0.25f, 0.25f, 0.75f, 0.5f});
}

// The renderer's pseudo-random sequence from a seed.
void randomPair(uint32_t seed, float &r1, float &r2) {
    uint32_t state = seed;
    r1 = nextRandom(state);
    r2 = nextRandom(state);
}

uint32_t transformGroupColour(const Workload &workload, const DrawCall &call) {
    const auto &data = workload.drawData;
    const uint32_t transform = call.minWorldIndex;
    if (transform >= data.worldTransformGroupIndices.size()) {
        return 0;
    }
    const uint32_t groupIndex = data.worldTransformGroupIndices[transform];
    const uint32_t id = groupIndex < data.transformGroups.size() ? data.transformGroups[groupIndex].id : 0;
    float r1 = 0, r2 = 0;
    if (id == 0) return packRGBA32(Float4{0.25f, 0.25f, 0.25f, 0.5f});
    if (id == 0xFFFFFFFF) {
        randomPair(transform, r1, r2);
        return packRGBA32(Float4{0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
    }
    randomPair(id, r1, r2);
    return packRGBA32(Float4{0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
}

void burstLines(uint32_t value) {
    ImGui::Indent();
    ImGui::Text("H Sync Width: %u", value & 0xFF);
    ImGui::Text("Color Width: %u", (value >> 8) & 0xFF);
    ImGui::Text("V Sync Width: %u", (value >> 16) & 0xF);
    ImGui::Text("Color Start: %u", (value >> 20) & 0x3FF);
    ImGui::Unindent();
}

void regionLines(const char *start, const char *end, uint32_t value) {
    ImGui::Indent();
    ImGui::Text(start, (value >> 16) & 0x3FF);
    ImGui::Text(end, value & 0x3FF);
    ImGui::Unindent();
}

void viRegisters(const VI &vi) {
    ImGui::Indent();
    ImGui::TextUnformatted("Status:");
    ImGui::Indent();
    static const char *const types[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    ImGui::TextUnformatted("Type:");
    ImGui::SameLine();
    ImGui::TextUnformatted(types[vi.status & 3]);
    ImGui::Text("Gamma Dither Enable: %u", (vi.status >> 2) & 1);
    ImGui::Text("Gamma Correction Enable: %u", (vi.status >> 3) & 1);
    ImGui::Text("Divot Enable: %u", (vi.status >> 4) & 1);
    ImGui::Text("V Bus Clock Enable: %u", (vi.status >> 5) & 1);
    ImGui::Text("Serrate: %u", (vi.status >> 6) & 1);
    ImGui::Text("Test Mode: %u", (vi.status >> 7) & 1);
    static const char *const modes[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY", "Unknown"};
    ImGui::TextUnformatted("Anti-Aliasing Mode:");
    ImGui::SameLine();
    ImGui::TextUnformatted(modes[(vi.status >> 8) & 3]);
    ImGui::Text("Reserved: %u", (vi.status >> 10) & 1);
    ImGui::Text("Diagnostics: %u", (vi.status >> 11) & 1);
    ImGui::Text("Pixel Advance: %u", (vi.status >> 12) & 0xF);
    ImGui::Text("Dither Filter: %u", (vi.status >> 16) & 1);
    ImGui::Unindent();
    ImGui::Text("Origin: %u / 0x%X", vi.origin, vi.origin);
    ImGui::Text("Width: %u", vi.width);
    ImGui::Text("Intr: %u", vi.intr);
    ImGui::Text("V Current Line: %u", vi.current);
    ImGui::TextUnformatted("Burst:");
    burstLines(vi.burst);
    ImGui::Text("V Sync: %u", vi.vSync);
    ImGui::TextUnformatted("H Sync:");
    ImGui::Indent();
    ImGui::Text("H Sync: %u", vi.hSync & 0xFFF);
    ImGui::Text("Leap: %u", (vi.hSync >> 16) & 0x1F);
    ImGui::Unindent();
    ImGui::TextUnformatted("Leap:");
    ImGui::Indent();
    ImGui::Text("Leap A: %u", (vi.leap >> 16) & 0xFFF);
    ImGui::Text("Leap B: %u", vi.leap & 0xFFF);
    ImGui::Unindent();
    ImGui::TextUnformatted("H Region:");
    regionLines("H Start: %u", "H End: %u", vi.hStart);
    ImGui::TextUnformatted("V Region:");
    regionLines("V Start: %u", "V End: %u", vi.vStart);
    ImGui::TextUnformatted("V Burst:");
    burstLines(vi.vBurst);
    ImGui::TextUnformatted("X Transform:");
    ImGui::Indent();
    ImGui::Text("X Scale: %f", 1024.0f / float(vi.xScale & 0xFFF));
    ImGui::Text("X Offset: %f", float((vi.xScale >> 16) & 0xFFF) / 1024.0f);
    ImGui::Unindent();
    ImGui::TextUnformatted("Y Transform:");
    ImGui::Indent();
    ImGui::Text("Y Scale: %f", 1024.0f / float(vi.yScale & 0xFFF));
    ImGui::Text("Y Offset: %f", float((vi.yScale >> 16) & 0xFFF) / 1024.0f);
    ImGui::Unindent();
    ImGui::Unindent();
}

// The upper-left and lower-right S lines of a tile or a load, raw and in texels.
void cornerLines(uint16_t uls, uint16_t ult, uint16_t lrs) {
    ImGui::Text("Upper left S %u (%0.2f)", uint32_t(uls), uls / 4.0f);
    ImGui::Text("Upper left T %u (%0.2f)", uint32_t(ult), ult / 4.0f);
    ImGui::Text("Lower right S %u (%0.2f)", uint32_t(lrs), lrs / 4.0f);
}

const char *flushReasonText(uint32_t reason) {
    switch (reason) {
        case 1: return "The next framebuffer pair samples from this color image.";
        case 2: return "The next framebuffer pair samples from this depth image.";
        case 3: return "The color image was changed.";
        case 4: return "The depth image was changed.";
        case 5: return "All display lists were processed.";
        default: return "No valid reason provided.";
    }
}

// One of a pair's framebuffer operations: its kind beside the node, its fields inside.
void framebufferOperationNode(size_t index, const FramebufferOperation &operation) {
    if (!ImGui::TreeNode(("Operation #" + std::to_string(index)).c_str())) {
        return;
    }
    ImGui::SameLine();
    switch (operation.type) {
        case FramebufferOperation::Type::WriteChanges: {
            const auto &o = operation.writeChanges;
            ImGui::TextUnformatted("WriteChanges");
            ImGui::Text("Address: 0x%08X", o.address);
            ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(o.id));
            break;
        }
        case FramebufferOperation::Type::CreateTileCopy: {
            const auto &o = operation.createTileCopy;
            ImGui::TextUnformatted("CreateTileCopy");
            ImGui::Text("Address (Operation): 0x%08X", o.address);
            ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(o.id));
            ImGui::Text("Address (Tile): 0x%08X", o.tile.address);
            ImGui::Text("Left: %u", o.tile.left);
            ImGui::Text("Top: %u", o.tile.top);
            ImGui::Text("Right: %u", o.tile.right);
            ImGui::Text("Bottom: %u", o.tile.bottom);
            textureSizeName("Pixel Size:", o.tile.siz);
            textureFormatName("Pixel Format:", o.tile.format);
            break;
        }
        case FramebufferOperation::Type::ReinterpretTile: {
            const auto &o = operation.reinterpretTile;
            ImGui::TextUnformatted("ReinterpretTile");
            ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(o.srcId));
            textureSizeName("Source Pixel Size:", o.srcSiz);
            textureFormatName("Source Pixel Format:", o.srcFmt);
            ImGui::Text("Destination Tile ID: %llu", static_cast<unsigned long long>(o.dstId));
            textureSizeName("Destination Pixel Size:", o.dstSiz);
            textureFormatName("Destination Pixel Format:", o.dstFmt);
            ImGui::Text("UL Scale S: %d", int(o.ulScaleS));
            ImGui::Text("UL Scale T: %d", int(o.ulScaleT));
            ImGui::Text("Texel Shift: %u %u", uint32_t(o.texelShift[0]), uint32_t(o.texelShift[1]));
            ImGui::Text("Texel Mask: 0x%X 0x%X", uint32_t(o.texelMask[0]), uint32_t(o.texelMask[1]));
            ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(o.tlutHash));
            break;
        }
        default: ImGui::TextUnformatted("Unknown"); break;
    }
    ImGui::TreePop();
}

// "Vertex contents": every entry of a call's projected triangles, with the vertex it names.
void vertexContents(const DrawData &data, const DrawCall &call) {
    if (!ImGui::TreeNode("Vertex contents")) {
        return;
    }
    for (uint32_t k = 0; k < 3 * call.triangleCount; k++) {
        const size_t entry = size_t(call.faceIndicesStart) + k;
        if (entry >= data.faceIndices.size()) break;
        const size_t v = data.faceIndices[entry];
        if (3 * v + 2 >= data.srcPos.size() || 2 * v + 1 >= data.srcTc.size() || 4 * v + 3 >= data.srcCol.size() ||
            v >= data.srcViewProjIndices.size() || v >= data.srcWorldIndices.size() ||
            v >= data.srcFogIndices.size() || v >= data.srcLightIndices.size() ||
            v >= data.srcLookAtIndices.size() || v >= data.srcLightCounts.size() ||
            4 * v + 3 >= data.posTransformed.size() || 4 * v + 2 >= data.posScreen.size()) {
            break;
        }
        ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u "
                    "LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                    uint32_t(entry), uint32_t(v), data.srcPos[3 * v], data.srcPos[3 * v + 1], data.srcPos[3 * v + 2],
                    data.srcTc[2 * v], data.srcTc[2 * v + 1], uint32_t(data.srcCol[4 * v]),
                    uint32_t(data.srcCol[4 * v + 1]), uint32_t(data.srcCol[4 * v + 2]), uint32_t(data.srcCol[4 * v + 3]), uint32_t(data.srcViewProjIndices[v]),
                    uint32_t(data.srcWorldIndices[v]), uint32_t(data.srcFogIndices[v]),
                    uint32_t(data.srcLightIndices[v]), uint32_t(data.srcLightCounts[v]),
                    uint32_t(data.srcLookAtIndices[v]), data.posTransformed[4 * v], data.posTransformed[4 * v + 1],
                    data.posTransformed[4 * v + 2], data.posTransformed[4 * v + 3], data.posScreen[4 * v],
                    data.posScreen[4 * v + 1], data.posScreen[4 * v + 2]);
    }
    ImGui::TreePop();
}

uint32_t wordAt(const std::vector<uint32_t> &words, size_t index) { return index < words.size() ? words[index] : 0; }

// The model matrices a call spans: addresses, group and rows of its first and last.
void modelMatrixNode(const DrawData &data, const DrawCall &call) {
    if (!ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", uint32_t(call.minWorldIndex),
                         uint32_t(call.maxWorldIndex))) {
        return;
    }
    auto matrix = [&](uint32_t index, const char *segmented, const char *physical, const char *groupLabel,
                      const char *rowsLabel) {
        ImGui::Text(segmented, wordAt(data.worldTransformSegmentedAddresses, index));
        ImGui::Text(physical, wordAt(data.worldTransformAddresses, index));
        const uint32_t group = wordAt(data.worldTransformGroupIndices, index);
        if (group < data.transformGroups.size()) {
            if (groupLabel != nullptr) {
                printMatrixGroup(groupLabel, data.transformGroups[group]);
            } else {
                ImGui::Indent();
                ImGui::TextUnformatted(matrixGroupText(data.transformGroups[group]).c_str());
                ImGui::Unindent();
            }
        }
        if (index < data.worldTransforms.size()) {
            printMatrix(rowsLabel, data.worldTransforms[index]);
        }
    };
    matrix(call.minWorldIndex, "Min matrix segmented address: 0x%08X", "Min matrix physical address: 0x%08X",
           "Min matrix group:", "Min matrix:");
    matrix(call.maxWorldIndex, "Max matrix segmented address: 0x%08X", "Max matrix physical address: 0x%08X", nullptr,
           "Max matrix:");
    ImGui::TreePop();
}

// The fields a tile descriptor shares with the texture tiles: addressing, masks, shifts and corners.
void tileDescriptorLines(const TileDescriptor &d) {
    addressingLine("Addressing S", d.cms);
    addressingLine("Addressing T", d.cmt);
    ImGui::Text("Mask S %u", uint32_t(d.masks));
    ImGui::Text("Mask T %u", uint32_t(d.maskt));
    ImGui::Text("Shift S %u", uint32_t(d.shifts));
    ImGui::Text("Shift T %u", uint32_t(d.shiftt));
    cornerLines(d.uls, d.ult, d.lrs);
    ImGui::Text("Lower right T %u (%0.2f)", uint32_t(d.lrt), d.lrt / 4.0f);
    textureFormatName("Color format:", d.fmt);
    textureSizeName("Pixel size:", d.siz);
    ImGui::Text("Line %u", uint32_t(d.line));
    ImGui::Text("TMEM %u", uint32_t(d.tmem));
    ImGui::Text("Palette %u", uint32_t(d.palette));
}

// Writes the bytes to a file chosen with the save dialog; a cancel or a file that does not open
// writes nothing.
void saveThroughDialog(const FileFilter &filter, const char *mode, const void *bytes, size_t size) {
    const std::filesystem::path path = FileDialog::pickSaveFile({filter});
    if (path.empty()) {
        return;
    }
    // A stream opened by the path itself: the file's name is the system's own on every platform.
    const bool binary = std::strchr(mode, 'b') != nullptr;
    std::ofstream file(path, binary ? std::ios::out | std::ios::binary : std::ios::out);
    if (file) {
        file.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
    }
}

} // namespace

void Debugger::pickDrawCalls(Workload &workload, float cursorX, float cursorY) {
    const float x4 = std::round(cursorX * 4.0f), y4 = std::round(cursorY * 4.0f);
    struct Hit {
        DrawCallIndex index;
        float depth;
    };
    std::vector<Hit> hits;
    const auto &data = workload.drawData;
    uint32_t counter = 0;
    const float total = float(std::max<uint32_t>(workload.drawCallCount, 1));
    for (uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        const FramebufferPair &pair = workload.framebufferPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection &projection = pair.projections[j];
            for (uint32_t c = 0; c < projection.drawCallCount; c++, counter++) {
                const DrawCall &call = projection.drawCalls[c];
                if (projection.kind == ProjectionRectangle) {
                    const FixedRect &r = call.rect;
                    if (x4 >= float(r.ulx) && x4 <= float(r.lrx) && y4 >= float(r.uly) && y4 <= float(r.lry)) {
                        hits.push_back({{p, j, c}, 1.0f - float(counter) / total});
                    }
                    continue;
                }
                const Float4 cursor{cursorX, cursorY, 0.0f, 0.0f};
                for (uint32_t t = 0; t < call.triangleCount; t++) {
                    Float4 v[3];
                    bool complete = true;
                    for (int k = 0; k < 3; k++) {
                        size_t vertex = 0;
                        const std::vector<float> *positions = &data.rectPositions;
                        if (projection.drawsTriangles()) {
                            const size_t entry = size_t(call.faceIndicesStart) + 3 * t + k;
                            if (entry >= data.faceIndices.size()) { complete = false; break; }
                            vertex = data.faceIndices[entry];
                            positions = &data.posScreen;
                        } else {
                            vertex = size_t(call.rectIndicesStart) + 3 * t + k;
                        }
                        if (4 * vertex + 2 >= positions->size()) { complete = false; break; }
                        v[k] = Float4{(*positions)[4 * vertex], (*positions)[4 * vertex + 1], (*positions)[4 * vertex + 2], 0.0f};
                    }
                    if (!complete) break;
                    const Float4 w = barycentric2D(cursor, v[0], v[1], v[2]);
                    if (w.x >= 0.0f && w.y >= 0.0f && w.x + w.y <= 1.0f) {
                        const float depth = v[0].z + w.x * (v[1].z - v[0].z) + w.y * (v[2].z - v[0].z);
                        if (depth >= 0.0f && depth <= 1.0f) {
                            hits.push_back({{p, j, c}, depth});
                            break;
                        }
                    }
                }
            }
        }
    }
    if (hits.empty()) {
        return;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.depth < b.depth; });
    pickedCalls.clear();
    for (const Hit &hit : hits) {
        const bool listed = std::any_of(pickedCalls.begin(), pickedCalls.end(), [&](const DrawCallIndex &i) {
            return i.pair == hit.index.pair && i.projection == hit.index.projection && i.call == hit.index.call;
        });
        if (!listed) pickedCalls.push_back(hit.index);
    }
    ImGui::OpenPopup("##popupCallindices");
}

bool Debugger::drawCallIndicesPopup(Workload &workload) {
    hovered.reset();
    if (!ImGui::BeginPopup("##popupCallindices")) {
        pickedCalls.clear();
        return jumpRequest;
    }
    for (const DrawCallIndex &index : pickedCalls) {
        if (index.pair >= workload.framebufferPairCount) continue;
        FramebufferPair &pair = workload.framebufferPairs[index.pair];
        if (index.projection >= pair.projectionCount) continue;
        Projection &projection = pair.projections[index.projection];
        if (index.call >= projection.drawCallCount) continue;
        const std::string label = framebufferPairLabel(index.pair) + " - " +
                                  projectionLabel(workload, index.pair, index.projection) + " - Call #" +
                                  std::to_string(index.call);
        if (ImGui::Selectable(label.c_str())) {
            jumpToCall(index);
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::IsItemHovered()) {
            setHighlight(projection.drawCalls[index.call], hoveredColour());
            hovered = index;
        }
    }
    ImGui::EndPopup();
    return jumpRequest;
}

void Debugger::jumpToCall(const DrawCallIndex &index) {
    targetPair = index.pair;
    targetProjection = index.projection;
    targetCall = index.call;
    targetLoadIndex = -1;
    targetTileIndex = -1;
    jumpRequest = true;
}

void Debugger::highlightCalls(Workload &workload, const FastPathEntry &command) {
    if (command.pairIndex >= workload.framebufferPairCount) return;
    FramebufferPair &pair = workload.framebufferPairs[command.pairIndex];
    if (command.projectionIndex >= pair.projectionCount) return;
    Projection &projection = pair.projections[command.projectionIndex];
    for (uint32_t c = command.callIndex; c < command.callIndex + command.drawCount && c < projection.drawCallCount; c++) {
        setHighlight(projection.drawCalls[c], hoveredColour());
    }
}

void Debugger::enableFreeCamera(const Workload &workload, uint32_t pairIndex, uint32_t projectionIndex) {
    freeCamera = true;
    freeCameraSelector = 0;
    const Projection &projection = workload.framebufferPairs[pairIndex].projections[projectionIndex];
    const auto &data = workload.drawData;
    if (projection.transformIndex < data.viewTransforms.size()) {
        viewMatrix = data.viewTransforms[projection.transformIndex];
        inverseViewMatrix = inverseMatrix(viewMatrix);
    }
    if (projection.transformIndex < data.projTransforms.size()) {
        projectionMatrix = data.projTransforms[projection.transformIndex];
    }
    const float *p = projectionMatrix.data();
    nearPlane = std::max(0.00001f, (p[14] + p[15]) / (p[11] + p[10]));
    farPlane = std::max(0.0001f, (p[14] - p[15]) / (p[10] - p[11]));
    fieldOfView = std::max(0.01f, 2.0f * std::atan(-p[11] / p[5]));
}

void Debugger::publishTo(State &state) const {
    state.debuggerPaused = paused;
    state.debugFramebufferSelection = viewFramebuffer;
    state.debugFramebufferAddress = viewFramebufferAddress;
    state.debuggerView = *this;
}

void Debugger::drawPanel(const VI &vi, Workload &workload) {
    ImGui::BeginChild("##debugger", ImVec2(0, 0));
    TextureReplacementPanel replacementPanel(replacements, "Replace directory only", "Replace outdated",
                                             "Replace error");
    panel = &replacementPanel;
    createRequest = false;
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || inspectorKeyPressed(InspectorKey::F4, true)) {
        paused = !paused;
    }
    const int32_t pairCount = int32_t(workload.framebufferPairCount);
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, pairCount - 1, "%d");
    viewFramebuffer = std::min(viewFramebuffer, pairCount - 1);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();
    const int32_t totalCalls = int32_t(workload.drawCallCount);
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, totalCalls, "%d");
    viewDrawCall = std::min(viewDrawCall, totalCalls);
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::NewLine();

    uint32_t calls = 0, triangles = 0, synchronizations = 0;
    for (uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        FramebufferPair &pair = workload.framebufferPairs[p];
        if (int32_t(p) == viewFramebuffer) {
            viewFramebufferAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        synchronizations += (pair.barrier != 0 || p + 1 == workload.framebufferPairCount) ? 1 : 0;
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection &projection = pair.projections[j];
            calls += projection.drawCallCount;
            for (uint32_t c = 0; c < projection.drawCallCount; c++) {
                DrawCall &call = projection.drawCalls[c];
                triangles += call.triangleCount;
                if (hovered && hovered->pair == p && hovered->projection == j && hovered->call == c) {
                    continue;
                }
                uint32_t colour = 0;
                if (viewNativeSamplers) {
                    colour = nativeSamplerColour(workload, call);
                } else if (viewTransformGroups && projection.drawsTriangles()) {
                    colour = transformGroupColour(workload, call);
                }
                setHighlight(call, colour);
            }
        }
    }
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", calls);
    ImGui::Text("Triangles: %u", triangles);
    ImGui::Text("Framebuffer Pairs: %u", workload.framebufferPairCount);
    ImGui::Text("RDRAM Synchronizations: %u", synchronizations);
    ImGui::NewLine();

    const bool wasFree = freeCamera;
    ImGui::Checkbox("Free Camera Enabled", &freeCamera);
    if (freeCamera && !wasFree) {
        for (uint32_t p = 0; p < workload.framebufferPairCount; p++) {
            const FramebufferPair &pair = workload.framebufferPairs[p];
            for (uint32_t j = 0; j < pair.projectionCount; j++) {
                if (pair.projections[j].kind == ProjectionPerspective) {
                    enableFreeCamera(workload, p, j);
                    break;
                }
            }
        }
    }

    if (ImGui::CollapsingHeader("VI")) {
        viRegisters(vi);
    }
    if (!workload.messages.empty() && ImGui::CollapsingHeader("Warnings")) {
        ImGui::Indent();
        for (size_t i = 0; i < workload.messages.size(); i++) {
            const WorkloadMessage &message = workload.messages[i];
            ImGui::PushID(int(i));
            if (ImGui::Selectable(message.text.c_str())) {
                if (message.kind == 2) {
                    jumpToCall({message.index, message.b, message.c});
                } else {
                    for (uint32_t p = 0; p < workload.framebufferPairCount; p++) {
                        const FramebufferPair &pair = workload.framebufferPairs[p];
                        for (uint32_t j = 0; j < pair.projectionCount; j++) {
                            const Projection &projection = pair.projections[j];
                            for (uint32_t c = 0; c < projection.drawCallCount; c++) {
                                const DrawCall &call = projection.drawCalls[c];
                                const uint32_t first = message.kind == 0 ? call.loadIndex : call.rdpTileIndex;
                                const uint32_t count = message.kind == 0 ? call.loadCount : call.rdpTileCount;
                                if (message.index >= first && message.index < first + count) {
                                    (message.kind == 0 ? targetLoadIndex : targetTileIndex) = int32_t(message.index);
                                    targetPair = p;
                                    targetProjection = j;
                                    targetCall = c;
                                    jumpRequest = true;
                                }
                            }
                        }
                    }
                }
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    if (!workload.fastPaths.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        if (ImGui::IsItemHovered()) {
            for (const FastPathEntry &command : workload.fastPaths) highlightCalls(workload, command);
        }
        if (open) {
            ImGui::Indent();
            for (size_t k = 0; k < workload.fastPaths.size(); k++) {
                ImGui::PushID(int(k));
                const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(k)).c_str());
                if (ImGui::IsItemHovered()) highlightCalls(workload, workload.fastPaths[k]);
                if (commandOpen) panel->draw(workload.fastPaths[k].textureHash, 2);
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }
    const auto &data = workload.drawData;
    if (!data.rspFogVector.empty() && ImGui::CollapsingHeader("Fog")) {
        ImGui::Indent();
        for (size_t i = 0; i < data.rspFogVector.size(); i++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", i, data.rspFogVector[i].multiplier, data.rspFogVector[i].offset);
        }
        ImGui::Unindent();
    }
    if (!data.rspLightVector.empty() && ImGui::CollapsingHeader("Lights")) {
        ImGui::Indent();
        for (size_t i = 0; i < data.rspLightVector.size(); i++) {
            const RSPLight &l = data.rspLightVector[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                        l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2], l.kc,
                        l.kl, l.kq);
        }
        ImGui::Unindent();
    }
    if (!data.rspLookAtVector.empty() && ImGui::CollapsingHeader("LookAt")) {
        ImGui::Indent();
        for (size_t i = 0; i < data.rspLookAtVector.size(); i++) {
            const RSPLookAt &l = data.rspLookAtVector[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x.x, l.x.y, l.x.z, l.y.x, l.y.y, l.y.z);
        }
        ImGui::Unindent();
    }
    if (data.modifyPosUints.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
        ImGui::Indent();
        for (size_t i = 0; i + 1 < data.modifyPosUints.size(); i += 2) {
            const uint32_t first = data.modifyPosUints[i];
            ImGui::TextUnformatted((first & 1) ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", first >> 1, data.modifyPosUints[i + 1]);
        }
        ImGui::Unindent();
    }
    ImGui::NewLine();
    drawPairTree(workload);
    ImGui::EndChild();
    panel = nullptr;
    jumpRequest = false;
}

void Debugger::drawPairTree(Workload &workload) {
    const uint32_t hover = hoveredColour();
    for (uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        FramebufferPair &pair = workload.framebufferPairs[p];
        ImGui::PushID(int(p));
        if (jumpRequest) ImGui::SetNextItemOpen(p == targetPair);
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairLabel(p).c_str());
        const bool pairHovered = ImGui::IsItemHovered();
        if (pairHovered) {
            for (uint32_t j = 0; j < pair.projectionCount; j++) {
                for (uint32_t c = 0; c < pair.projections[j].drawCallCount; c++) {
                    setHighlight(pair.projections[j].drawCalls[c], hover);
                }
            }
        }
        if (!pairOpen) {
            ImGui::PopID();
            continue;
        }
        ImGui::Indent();
        ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
        ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCounter));
        ImGui::TextUnformatted("Flush Reason:");
        ImGui::SameLine();
        ImGui::TextUnformatted(flushReasonText(pair.flushReason));
        ImGui::NewLine();
        ImGui::TextUnformatted("Color:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
        textureFormatName("Color format:", pair.colorFmt);
        textureSizeName("Pixel size:", pair.colorSiz);
        ImGui::Text("Width: %u", pair.width);
        ImGui::Unindent();
        ImGui::TextUnformatted("Depth:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
        ImGui::Text("Read: %d", pair.depthRead);
        ImGui::Text("Write: %d", pair.depthWrite);
        ImGui::Unindent();
        ImGui::Text("Draw Color Area: %d %d %d %d", pair.colorArea.ulx, pair.colorArea.uly, pair.colorArea.lrx,
                    pair.colorArea.lry);
        ImGui::Text("Draw Depth Area: %d %d %d %d", pair.depthArea.ulx, pair.depthArea.uly, pair.depthArea.lrx,
                    pair.depthArea.lry);
        ImGui::Unindent();
        ImGui::NewLine();
        for (int k = 0; k < 2; k++) {
            const auto &operations = k == 0 ? pair.startOperations : pair.endOperations;
            if (operations.empty()) continue;
            ImGui::PushID(k);
            if (ImGui::TreeNode(k == 0 ? "Framebuffer Operations(Start)" : "Framebuffer Operations(End)")) {
                for (size_t i = 0; i < operations.size(); i++) {
                    framebufferOperationNode(i, operations[i]);
                }
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::Indent();
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection &projection = pair.projections[j];
            ImGui::PushID(int(j));
            if (jumpRequest) ImGui::SetNextItemOpen(p == targetPair && j == targetProjection);
            const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel(workload, p, j).c_str());
            if (ImGui::IsItemHovered() || pairHovered) {
                for (uint32_t c = 0; c < projection.drawCallCount; c++) setHighlight(projection.drawCalls[c], hover);
            }
            if (projectionOpen) {
                ImGui::Indent();
                ImGui::Text("Scissor: %d %d %d %d", projection.scissor.ulx, projection.scissor.uly,
                            projection.scissor.lrx, projection.scissor.lry);
                ImGui::NewLine();
                if (projection.drawsTriangles()) {
                    drawViewportBlock(workload, projection.transformIndex);
                }
                for (uint32_t c = 0; c < projection.drawCallCount; c++) {
                    DrawCall &call = projection.drawCalls[c];
                    ImGui::PushID(int(c));
                    const bool target = p == targetPair && j == targetProjection && c == targetCall;
                    if (jumpRequest) {
                        ImGui::SetNextItemOpen(target);
                        if (target) ImGui::SetScrollHereY(0.0f);
                    }
                    const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(c)).c_str());
                    if (ImGui::IsItemHovered()) setHighlight(call, hover);
                    if (callOpen) {
                        ImGui::Indent();
                        drawCallDetails(workload, pair, projection, call);
                        ImGui::Unindent();
                    }
                    ImGui::PopID();
                }
                ImGui::Unindent();
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
}

void Debugger::drawCallDetails(const Workload &workload, const FramebufferPair &pair, const Projection &projection,
                               const DrawCall &call) {
    if (ImGui::Button("Create draw call mod")) {
        // The key the flush makes of this call, so that the preset matches the call it was made
        // from: each texture hash in its tile's slot, a framebuffer tile's slot left empty (its
        // hash is the key of a tile copy, not of TMEM contents).
        createKey = DrawCallKey::fromDrawCall(call, workload.drawData.callTiles);
        createRequest = true;
    }
    if (call.changes.any()) {
        ImGui::TextUnformatted("Draw Attributes Changed");
        ImGui::Indent();
        for (uint32_t bit = 0; bit <= 27; bit++) {
            if (call.changes.test(bit)) ImGui::TextUnformatted(drawAttributeText(bit).c_str());
        }
        ImGui::Unindent();
    }
    if (projection.kind == ProjectionRectangle) {
        ImGui::NewLine();
        ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", call.rect.ulx, call.rect.uly, call.rect.lrx,
                    call.rect.lry, call.rect.ulx / 4.0f, call.rect.uly / 4.0f, call.rect.lrx / 4.0f,
                    call.rect.lry / 4.0f);
        ImGui::Text("Dsdx: %u (%0.6f)", uint32_t(int32_t(call.rectDsdx)), call.rectDsdx / 1024.0f);
        ImGui::Text("Dtdy: %u (%0.6f)", uint32_t(int32_t(call.rectDtdy)), call.rectDtdy / 1024.0f);
    }
    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", call.triangleCount);
    if (projection.drawsTriangles()) {
        ImGui::Text("Face Indices Start: %u", call.faceIndicesStart);
        vertexContents(workload.drawData, call);
        modelMatrixNode(workload.drawData, call);
        ImGui::NewLine();
    } else if (ImGui::TreeNode("Triangle contents")) {
        const auto &data = workload.drawData;
        for (uint32_t v = 0; v < 3 * call.triangleCount; v++) {
            const size_t k = size_t(call.rectIndicesStart) + v;
            if (4 * k + 3 >= data.rectPositions.size() || 2 * k + 1 >= data.rectTexcoords.size() ||
                4 * k + 3 >= data.rectColors.size()) {
                break;
            }
            ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", v,
                        data.rectPositions[4 * k], data.rectPositions[4 * k + 1], data.rectPositions[4 * k + 2],
                        data.rectPositions[4 * k + 3], data.rectTexcoords[2 * k], data.rectTexcoords[2 * k + 1],
                        data.rectColors[4 * k], data.rectColors[4 * k + 1], data.rectColors[4 * k + 2],
                        data.rectColors[4 * k + 3]);
        }
        ImGui::TreePop();
    }
    drawLoadOperations(workload, call);
    drawTextureTiles(workload, call);
    // The command's high word is the low half of the call's combine value.
    const uint32_t w0 = uint32_t(call.combine), w1 = uint32_t(call.combine >> 32);
    if (ImGui::TreeNode("Combine", "Combine: %u %u", w0, w1)) {
        for (uint32_t cycle = 0; cycle < 2; cycle++) {
            ImGui::Text("Cycle #%u:", cycle);
            ImGui::Indent();
            ImGui::Text("Color: %s", colorCombinerText(w0, w1, cycle).c_str());
            ImGui::Text("Alpha: %s", alphaCombinerText(w0, w1, cycle).c_str());
            ImGui::Unindent();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", call.otherModeL)) {
        printTextLines(otherModeLowLines(call.otherModeL, call.otherModeH));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherModeH)) {
        printTextLines(otherModeHighLines(call.otherModeH));
        ImGui::TreePop();
    }
    const uint32_t g = call.geometryMode;
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", g)) {
        ImGui::Text("Lighting: %d", (g >> 17) & 1);
        ImGui::Text("Point lighting: %d", (g >> 22) & 1);
        ImGui::Text("Texture gen: %d", (g >> 18) & 1);
        ImGui::Text("Texture gen linear: %d", (g >> 19) & 1);
        ImGui::Text("Fog: %d", (g >> 16) & 1);
        ImGui::Text("Cull flags: %u", g & call.cullBothMask);
        ImGui::Text("Shading: %u", (g >> 2) & 1);
        ImGui::Text("Shading smooth: %u", (g & call.shadingSmoothMask) != 0 ? 1u : 0u);
        ImGui::TreePop();
    }
    const RDPParams &r = call.rdpParams;
    ImGui::Text("Prim color: %f %f %f %f", r.primColor.x, r.primColor.y, r.primColor.z, r.primColor.w);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", r.primLOD.x, r.primLOD.y);
    ImGui::Text("Prim depth (Z/DZ): %f %f", r.primDepth.x, r.primDepth.y);
    ImGui::Text("Env color: %f %f %f %f", r.envColor.x, r.envColor.y, r.envColor.z, r.envColor.w);
    ImGui::Text("Fog color: %f %f %f %f", r.fogColor.x, r.fogColor.y, r.fogColor.z, r.fogColor.w);
    const Float4 fill = pair.colorSiz == 3 ? rgba8ToFloat4(call.fillColor) : rgba5551ToFloat4(uint16_t(call.fillColor & 0xFFFF));
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    ImGui::Text("Blend color: %f %f %f %f", r.blendColor.x, r.blendColor.y, r.blendColor.z, r.blendColor.w);
    ImGui::Text("Convert K: %d %d %d %d %d %d", int(r.convertK[0]), int(r.convertK[1]), int(r.convertK[2]),
                int(r.convertK[3]), int(r.convertK[4]), int(r.convertK[5]));
    ImGui::Text("Key center: %f %f %f", r.keyCenter.x, r.keyCenter.y, r.keyCenter.z);
    ImGui::Text("Key scale: %f %f %f", r.keyScale.x, r.keyScale.y, r.keyScale.z);
    ImGui::Text("Scissor: %d %d %d %d", call.scissor.ulx, call.scissor.uly, call.scissor.lrx, call.scissor.lry);
    ImGui::Text("Scissor Mode: %u", uint32_t(call.scissorMode));
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    ImGui::SameLine();
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) {
        const ShaderDescription description{call.shaderDescription[0], call.shaderDescription[1],
                                            call.shaderDescription[2], call.shaderDescription[3],
                                            call.shaderDescription[4]};
        const RasterShaderText text(description);
        const std::string &body = pixel ? text.pixelShader : text.vertexShader;
        saveThroughDialog(FileFilter("HLSL", "hlsl"), "w", body.data(), body.size());
    }
}

void Debugger::drawViewportBlock(const Workload &workload, uint32_t transform) {
    const auto &data = workload.drawData;
    ImGui::NewLine();
    if (transform < data.rspViewportVector.size()) {
        const ViewportTransform &viewport = data.rspViewportVector[transform];
        ImGui::Text("Viewport Scale: %f %f %f", viewport.scale.x, viewport.scale.y, viewport.scale.z);
        ImGui::Text("Viewport Translate: %f %f %f", viewport.translate.x, viewport.translate.y, viewport.translate.z);
        int16_t ratios[4] = {};
        for (int k = 0; k < 4 && 4 * size_t(transform) + k < data.clipRatios.size(); k++) {
            ratios[k] = data.clipRatios[4 * size_t(transform) + k];
        }
        ImGui::Text("Viewport Clip Ratios: %d %d %d %d", ratios[0], ratios[1], ratios[2], ratios[3]);
        const FixedRect rect = viewport.transformRect(ratios);
        ImGui::Text("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry);
    }
    ImGui::NewLine();
    if (transform < data.viewProjTransformGroupIndices.size() &&
        data.viewProjTransformGroupIndices[transform] < data.transformGroups.size()) {
        printMatrixGroup("Matrix group:", data.transformGroups[data.viewProjTransformGroupIndices[transform]]);
    }
    if (transform < data.viewTransforms.size()) {
        printMatrix("View (estimate):", data.viewTransforms[transform]);
    }
    ImGui::NewLine();
    if (transform < data.projTransforms.size()) {
        printMatrix("Projection (estimate):", data.projTransforms[transform]);
    }
    ImGui::NewLine();
    if (transform < data.viewProjTransforms.size()) {
        printMatrix("Merged projection (RSP):", data.viewProjTransforms[transform]);
    }
    ImGui::NewLine();
    ImGui::NewLine();
}

void Debugger::drawLoadOperations(const Workload &workload, const DrawCall &call) {
    const auto &loads = workload.drawData.loadOperations;
    for (uint32_t i = 0; i < call.loadCount; i++) {
        const size_t index = size_t(call.loadIndex) + i;
        if (index >= loads.size()) break;
        const LoadOperation &load = loads[index];
        ImGui::PushID(int(i));
        if (jumpRequest) {
            const bool target = int32_t(index) == targetLoadIndex;
            ImGui::SetNextItemOpen(target);
            if (target) ImGui::SetScrollHereY(0.0f);
        }
        if (ImGui::TreeNode("Load operation", "Load operation #%d:", int(i))) {
            ImGui::TextUnformatted("Texture");
            ImGui::Indent();
            ImGui::Text("Address: 0x%08X", load.texture.address);
            textureFormatName("Color format:", load.texture.fmt);
            textureSizeName("Pixel size:", load.texture.siz);
            ImGui::Text("Width: %u", uint32_t(load.texture.width));
            ImGui::Unindent();
            ImGui::TextUnformatted("Tile");
            ImGui::Indent();
            tileDescriptorLines(load.tile);
            ImGui::Unindent();
            ImGui::TextUnformatted("Operation");
            ImGui::Indent();
            ImGui::TextUnformatted("Type:");
            const char *const kinds[] = {"Tile", "Block", "TLUT"};
            if (load.type <= LoadOperation::TLUT) {
                ImGui::SameLine();
                ImGui::TextUnformatted(kinds[load.type]);
                ImGui::Text("Tile #%u", uint32_t(load.tileIndex));
                cornerLines(load.uls, load.ult, load.lrs);
                if (load.type == LoadOperation::Block) {
                    ImGui::Text("DXT %u", uint32_t(load.lrt));
                } else {
                    ImGui::Text("Lower right T %u (%0.2f)", uint32_t(load.lrt), load.lrt / 4.0f);
                }
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void Debugger::drawTextureTiles(const Workload &workload, const DrawCall &call) {
    const auto &tiles = workload.drawData.callTiles;
    // Copy cycles and point sampling keep new replacements unshifted.
    const bool copy = ((call.otherModeH >> 20) & 3) == 2;
    const bool point = ((call.otherModeH >> 12) & 3) == 0;
    const uint32_t newShift = copy || point ? 0 : 2;
    for (uint32_t i = 0; i < call.rdpTileCount; i++) {
        const size_t index = size_t(call.rdpTileIndex) + i;
        if (index >= tiles.size()) break;
        const CallTile &tile = tiles[index];
        ImGui::PushID(int(i));
        const int32_t wide = int32_t(index);
        if (jumpRequest) {
            const bool target = wide == targetTileIndex;
            ImGui::SetNextItemOpen(target);
            if (target) ImGui::SetScrollHereY(0.0f);
        }
        if (ImGui::TreeNode("Texture tile", "Texture tile #%d:", int(i))) {
            tileDescriptorLines(tile.tile);
            ImGui::Text("Sample Width %u", uint32_t(tile.sampleWidth));
            ImGui::Text("Sample Height %u", uint32_t(tile.sampleHeight));
            if (tile.maxU >= tile.minU && tile.maxT >= tile.minT) {
                ImGui::Text("Min Texcoord: %d %d", tile.minU, tile.minT);
                ImGui::Text("Max Texcoord: %d %d", tile.maxU, tile.maxT);
            }
            // A tile drawn from a tile copy carries the copy's key as its hash.
            if (tile.usesTileCopy) {
                tileCopyNode(tile.hash);
            } else if (panel != nullptr) {
                panel->draw(tile.hash, newShift);
            }
            if (ImGui::Button("Dump TMEM") && tmemBytes) {
                const std::vector<uint8_t> bytes = tmemBytes(tile.hash, workload.workloadId);
                if (!bytes.empty()) {
                    saveThroughDialog(FileFilter("BIN Files", "bin"), "wb", bytes.data(), bytes.size());
                }
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void Debugger::tileCopyNode(uint64_t key) {
    if (framebuffers == nullptr) {
        return;
    }
    const auto found = framebuffers->tileCopies.find(key);
    if (found == framebuffers->tileCopies.end()) {
        return;
    }
    const TileCopy &copy = found->second;
    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(key))) {
        ImGui::Text("Address %u / 0x%X", copy.address, copy.address);
        ImGui::Text("Left %u", uint32_t(copy.left));
        ImGui::Text("Top %u", uint32_t(copy.top));
        ImGui::Text("Width %u", copy.usedWidth);
        ImGui::Text("Height %u", copy.usedHeight);
        ImGui::TreePop();
    }
}

} // namespace Zaph
