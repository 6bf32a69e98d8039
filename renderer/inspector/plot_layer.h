// A small line-plot layer over ImGui's draw lists for the inspector's frame-time plot: a framed
// plot with y limits, auto-fitting, lines over sample rings and a legend whose entries show and
// hide their lines. Its state (limits, hidden lines) lives in the ImGui context.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace Zaph {

class PlotLayer {
public:
    // Starts a plot of the given size (width 0 or below: the full width; height 0: 300 pixels).
    // False when the plot is not visible (clipped); then the other calls are not made.
    bool beginPlot(const char *title, ImVec2 size = ImVec2(-1, 0));
    // The y range, applied on the plot's first frame only.
    void setupYLimitsOnce(double minimum, double maximum);
    // The y axis label; with auto-fit the range follows the shown lines each frame.
    void setupYAxis(const char *label, bool autoFit);
    // The next line starts hidden (on its first frame only).
    void hideNextItemOnce();
    // A line through values[(offset + i) % count] at x = i, so the oldest sample of a ring comes
    // first.
    void plotLine(const char *label, const double *values, int count, int offset);
    // Draws the lines and the legend (a click on an entry flips its line).
    void endPlot();

    // The labels of the lines drawn (shown) by the last endPlot.
    const std::vector<std::string> &shownLines() const { return shown; }
    double yMinimum() const { return yMin; }
    double yMaximum() const { return yMax; }

private:
    struct Line {
        std::string label;
        std::vector<double> values;
        bool hidden = false;
    };
    ImGuiID plotId = 0;
    ImRect frame;
    std::vector<Line> lines;
    std::vector<std::string> shown;
    bool hideNext = false;
    bool autoFit = false;
    std::string yLabel;
    double yMin = 0.0;
    double yMax = 1.0;
};

} // namespace Zaph
