/*
 * Draws line plots into the current ImGui window, rebuilt each frame. A successful beginPlot
 * reserves the rectangle and loads the y limits, the set-up calls and plotLine then gather
 * settings and lines, and endPlot fits, draws, stores the limits and handles legend clicks. Limits
 * and hidden flags sit in ImGui's state storage under keys seeded with the plot's id, so they
 * outlast the frame, while the gathered lines are dropped by the next beginPlot.
 */
#include "renderer/inspector/plot_layer.h"

#include <algorithm>
#include <cstdio>

namespace Zaph {

namespace {

// Lines take these ten colours by position, wrapping round, so the eleventh line has the first
// one's colour again.
const ImU32 LineColors[] = {IM_COL32(0, 114, 189, 255),  IM_COL32(217, 83, 25, 255),  IM_COL32(237, 177, 32, 255),
                            IM_COL32(126, 47, 142, 255), IM_COL32(119, 172, 48, 255), IM_COL32(77, 190, 238, 255),
                            IM_COL32(162, 20, 47, 255),  IM_COL32(255, 255, 255, 255), IM_COL32(255, 0, 255, 255),
                            IM_COL32(0, 255, 128, 255)};

// Keys of the plot's state in the ImGui storage.
ImGuiID stateKey(ImGuiID plot, const char *what) { return ImHashStr(what, 0, plot); }

} // namespace

bool PlotLayer::beginPlot(const char *title, ImVec2 size) {
    lines.clear();
    hideNext = false;
    autoFit = false;
    yLabel.clear();
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    plotId = window->GetID(title);
    const float width = size.x > 0.0f ? size.x : ImGui::GetContentRegionAvail().x;
    const float height = size.y > 0.0f ? size.y : 300.0f;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    frame = ImRect(start, ImVec2(start.x + width, start.y + height));
    // The space is claimed before the visibility test, so a clipped plot still takes up its height
    // and the layout below it does not jump.
    ImGui::ItemSize(frame);
    // The limits are loaded only past this return. Calling endPlot after a false result would
    // store the previous plot's limits under this plot's id.
    if (!ImGui::ItemAdd(frame, plotId)) {
        return false;
    }
    ImGuiStorage *storage = ImGui::GetStateStorage();
    yMin = storage->GetFloat(stateKey(plotId, "ymin"), 0.0f);
    yMax = storage->GetFloat(stateKey(plotId, "ymax"), 1.0f);
    ImDrawList *draw = window->DrawList;
    draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg));
    draw->AddText(ImVec2(frame.Min.x + 4, frame.Min.y + 2), ImGui::GetColorU32(ImGuiCol_Text), title);
    return true;
}

void PlotLayer::setupYLimitsOnce(double minimum, double maximum) {
    ImGuiStorage *storage = ImGui::GetStateStorage();
    const ImGuiID key = stateKey(plotId, "limits set");
    // Works only between beginPlot, which would overwrite the limits, and endPlot, which stores
    // them. On later frames the flag is set and the loaded values stand.
    if (!storage->GetBool(key, false)) {
        storage->SetBool(key, true);
        yMin = minimum;
        yMax = maximum;
    }
}

void PlotLayer::setupYAxis(const char *label, bool fit) {
    yLabel = label;
    autoFit = fit;
}

void PlotLayer::hideNextItemOnce() { hideNext = true; }

void PlotLayer::plotLine(const char *label, const double *values, int count, int offset) {
    Line line;
    line.label = label;
    // Unrolls the ring: with count 4 and offset 1 the samples are read in the order 1, 2, 3, 0. A
    // count of zero skips the loop, and with it the modulo by zero.
    for (int i = 0; i < count; i++) {
        line.values.push_back(values[(offset + i) % count]);
    }
    ImGuiStorage *storage = ImGui::GetStateStorage();
    // The label is part of the key, so two lines of one plot with the same label share one hidden
    // flag.
    const ImGuiID seen = stateKey(plotId, (std::string("seen ") + label).c_str());
    const ImGuiID hidden = stateKey(plotId, (std::string("hidden ") + label).c_str());
    // The caller's wish to hide counts only when the label is first seen; afterwards the stored
    // flag, flipped by the legend, decides.
    if (!storage->GetBool(seen, false)) {
        storage->SetBool(seen, true);
        storage->SetBool(hidden, hideNext);
    }
    // Cleared even when the line was seen before, so the request cannot pass on to a later line.
    hideNext = false;
    line.hidden = storage->GetBool(hidden, false);
    lines.push_back(std::move(line));
}

void PlotLayer::endPlot() {
    ImGuiStorage *storage = ImGui::GetStateStorage();
    shown.clear();
    if (autoFit) {
        bool any = false;
        double low = 0.0, high = 0.0;
        for (const Line &line : lines) {
            if (line.hidden) continue;
            for (double v : line.values) {
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
        }
        // With no shown samples, or with all of them equal, the previous limits stay, as a fit
        // would give an empty range.
        if (any && high > low) {
            yMin = low;
            yMax = high;
        }
    }
    storage->SetFloat(stateKey(plotId, "ymin"), float(yMin));
    storage->SetFloat(stateKey(plotId, "ymax"), float(yMax));

    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImRect area(ImVec2(frame.Min.x + 30, frame.Min.y + 20), ImVec2(frame.Max.x - 4, frame.Max.y - 4));
    draw->AddRect(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_Border));
    draw->AddText(ImVec2(frame.Min.x + 2, area.Min.y), ImGui::GetColorU32(ImGuiCol_Text), yLabel.c_str());
    // Falls back to 1 so that the division below never has a zero or negative divisor.
    const double range = yMax > yMin ? yMax - yMin : 1.0;
    for (size_t l = 0; l < lines.size(); l++) {
        const Line &line = lines[l];
        if (line.hidden) continue;
        shown.push_back(line.label);
        const size_t n = line.values.size();
        // Segments join neighbouring samples, so a line with a single sample is listed as shown
        // but draws nothing.
        for (size_t i = 1; i < n; i++) {
            auto point = [&](size_t k) {
                const float x = area.Min.x + area.GetWidth() * float(k) / float(n > 1 ? n - 1 : 1);
                // With limits 0 and 40 a value of 10 gives 0.25, a quarter of the way up. Values
                // outside the limits are pinned to the edge, and the height is subtracted because
                // screen y grows downwards.
                const double t = std::clamp((line.values[k] - yMin) / range, 0.0, 1.0);
                return ImVec2(x, area.Max.y - area.GetHeight() * float(t));
            };
            draw->AddLine(point(i - 1), point(i), LineColors[l % IM_ARRAYSIZE(LineColors)]);
        }
    }
    // The legend under the plot: one entry per line, dimmed while hidden, on as many rows as the
    // width needs.
    ImGui::PushID(static_cast<int>(plotId));
    const ImGuiStyle &style = ImGui::GetStyle();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (size_t l = 0; l < lines.size(); l++) {
        Line &line = lines[l];
        if (l > 0) {
            const float width = ImGui::CalcTextSize(line.label.c_str()).x + 2.0f * style.FramePadding.x;
            // The last item is the previous legend button. The next one joins its row only if its
            // text, padding and spacing end before the content's right edge; otherwise ImGui
            // starts a new row.
            if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, line.hidden ? ImGui::GetColorU32(ImGuiCol_TextDisabled)
                                                         : LineColors[l % IM_ARRAYSIZE(LineColors)]);
        if (ImGui::SmallButton(line.label.c_str())) {
            const ImGuiID hidden = stateKey(plotId, ("hidden " + line.label).c_str());
            // Only the stored flag flips; the line picks it up in the next plotLine.
            storage->SetBool(hidden, !line.hidden);
        }
        ImGui::PopStyleColor();
    }
    ImGui::PopID();
}

} // namespace Zaph
