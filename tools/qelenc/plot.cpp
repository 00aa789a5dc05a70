#include "plot.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "avi.h"
#include "outputs.h"

namespace qelenc_tool {

namespace {

// Colour map 0 entries.
enum Colour { kBackground, kInk, kBits, kTarget, kQuantiser, kKey, kSkipped, kRate, kDropped, kGrid };

void SetColours() {
    plscol0(kBackground, 255, 255, 255);
    plscol0(kInk, 0, 0, 0);
    plscol0(kBits, 70, 110, 190);
    plscol0(kTarget, 210, 40, 40);
    plscol0(kQuantiser, 20, 140, 60);
    plscol0(kKey, 230, 140, 0);
    plscol0(kSkipped, 120, 120, 120);
    plscol0(kRate, 120, 40, 160);
    plscol0(kDropped, 200, 0, 0);
    plscol0(kGrid, 215, 215, 215);
}

// PLplot ends the program on a fatal error unless told otherwise; the
// output path is checked beforehand, so this is a last resort.
int OnPlotError(const char *message) {
    std::fprintf(stderr, "qelenc: the plot failed: %s\n", message);
    return 1;
}

// PLplot sizes text by the page; the pages grow with the level count, the
// text should not.
double textScale = 1;

// The two devices differ in what they draw: cairo strokes lines of any width
// and has every Unicode glyph; the mem device draws lines one pixel wide and
// its Hershey fonts have a few marks, reached by their glyph numbers.
#if defined(QELENC_PLOT_MEM)
const char *const kKeyMark = "#(854)", *const kSkippedMark = "#(846)", *const kDroppedMark = "#(851)",
                  *const kDotMark = "#(850)";
const char *const kLegend = "bars: kbit per frame   green: quantiser (right axis)   purple: running rate   "
                            "red dashes: target   #(854) key   #(846) not coded   #(851) dropped";
// Hershey letters are larger and wider than cairo's at one size (the axis
// labels stand further out), and its marks smaller.
const double kTextSize = 0.8, kLeftLabel = 4.4, kRightLabel = 3.8, kMarkSize = 1.8;
// Pixels across a world unit of the current window, along x and y.
double pixelsPerX = 1, pixelsPerY = 1;
int pageWidth = 0, pageHeight = 0;
#else
const char *const kKeyMark = "▼", *const kSkippedMark = "×", *const kDroppedMark = "✖", *const kDotMark = "•";
const char *const kLegend = "bars: kbit per frame   green: quantiser (right axis)   purple: running rate   "
                            "red dashes: target   ▼ key   × not coded   ✖ dropped";
const double kTextSize = 1, kLeftLabel = 3.6, kRightLabel = 2.6, kMarkSize = 1;
#endif

// plwind, noting the window's scale for the wide lines below.
void Window(PLFLT x0, PLFLT x1, PLFLT y0, PLFLT y1) {
    plwind(x0, x1, y0, y1);
#if defined(QELENC_PLOT_MEM)
    PLFLT vx0, vx1, vy0, vy1;
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    pixelsPerX = (vx1 - vx0) * pageWidth / (x1 - x0);
    pixelsPerY = (vy1 - vy0) * pageHeight / (y1 - y0);
#endif
}

// A line `width` pixels wide; on the mem device side by side copies, a
// pixel apart across the line's run (a bar is vertical, a rate line mostly
// horizontal).
void WideLine(PLINT n, const PLFLT *x, const PLFLT *y, double width, bool vertical) {
#if defined(QELENC_PLOT_MEM)
    const int copies = std::max(1, static_cast<int>(std::lround(width)));
    std::vector<PLFLT> shifted(vertical ? x : y, (vertical ? x : y) + n);
    for (int k = 0; k < copies; ++k) {
        const double by = (k - (copies - 1) / 2.0) / (vertical ? pixelsPerX : pixelsPerY);
        for (PLINT i = 0; i < n; ++i) {
            shifted[i] = (vertical ? x : y)[i] + by;
        }
        plline(n, vertical ? shifted.data() : x, vertical ? y : shifted.data());
    }
#else
    plwidth(width);
    plline(n, x, y);
    plwidth(1);
#endif
}

double Largest(const std::vector<PLFLT> &values, double floor) {
    double top = floor;
    for (PLFLT v : values) {
        top = std::max(top, static_cast<double>(v));
    }
    return top;
}

void Axes(const char *xopt, const char *yopt) {
    plcol0(kGrid);
    plwidth(0.5);
    plbox("g", 0, 0, "g", 0, 0);
    plcol0(kInk);
    plwidth(1);
    plbox(xopt, 0, 0, yopt, 0, 0);
}

// Level `level` in the rows from `top` to `bottom` (normalised page heights).
void DrawLevel(const std::vector<FrameRecord> &records, size_t level, double fps, double top, double bottom) {
    const size_t n = records.size();
    std::vector<PLFLT> x(n), kbits(n), rate(n);
    std::vector<PLFLT> keyX, keyY, skipX, dropX, qX, qY;
    double sum = 0, target = 0;
    for (size_t i = 0; i < n; ++i) {
        const FrameRecord &r = records[i];
        const LevelRecord l = level < r.levels.size() ? r.levels[level] : LevelRecord{};
        x[i] = static_cast<PLFLT>(r.frame);
        kbits[i] = static_cast<PLFLT>(8 * l.bytes / 1000.0);
        sum += kbits[i];
        rate[i] = static_cast<PLFLT>(sum * fps / static_cast<double>(i + 1));
        target = std::max(target, l.targetKbps);
        if (r.dropped) {
            dropX.push_back(x[i]);
        } else if (l.bytes == 0) {
            skipX.push_back(x[i]);
        } else if (l.key) {
            keyX.push_back(x[i]);
            keyY.push_back(kbits[i]);
        }
        if (l.quantiser > 0) {
            qX.push_back(x[i]);
            qY.push_back(l.quantiser);
        }
    }
    const double targetKbits = fps > 0 ? target / fps : 0;
    const PLFLT x0 = n > 0 ? x.front() - 0.5 : 0, x1 = n > 0 ? x.back() + 0.5 : 1;
    const double height = top - bottom;
    const double panelBottom = bottom + 0.2 * height, panelTop = top - 0.17 * height;
    char title[160];
    plschr(0, 0.7 * textScale);

    // Bits per frame, the target, the marks; the quantiser on the right.
    plvpor(0.06, 0.58, panelBottom, panelTop);
    const double bitsTop = Largest(kbits, std::max(0.001, targetKbits)) * 1.12;
    Window(x0, x1, 0, bitsTop);
    Axes("bcnst", "bcnstv");
    plcol0(kBits);
    // Bars about half a frame wide: the panel is some 830 pixels across.
    const double barWidth = std::min(8.0, std::max(1.0, 0.5 * 830.0 / static_cast<double>(n > 0 ? n : 1)));
    for (size_t i = 0; i < n; ++i) {
        if (kbits[i] > 0) {
            PLFLT lx[2] = {x[i], x[i]}, ly[2] = {0, kbits[i]};
            WideLine(2, lx, ly, barWidth, true);
        }
    }
    if (targetKbits > 0) {
        plcol0(kTarget);
        pllsty(2);
        PLFLT tx[2] = {x0, x1}, ty[2] = {targetKbits, targetKbits};
        WideLine(2, tx, ty, 2, false);
        pllsty(1);
    }
    plschr(0, 0.55 * kMarkSize * textScale);
    if (!keyX.empty()) {
        plcol0(kKey);
        for (PLFLT &y : keyY) {
            y += 0.035 * bitsTop;
        }
        plstring(static_cast<PLINT>(keyX.size()), keyX.data(), keyY.data(), kKeyMark);
    }
    if (!skipX.empty()) {
        plcol0(kSkipped);
        std::vector<PLFLT> y(skipX.size(), 0.03 * bitsTop);
        plstring(static_cast<PLINT>(skipX.size()), skipX.data(), y.data(), kSkippedMark);
    }
    if (!dropX.empty()) {
        plcol0(kDropped);
        std::vector<PLFLT> y(dropX.size(), 0.5 * bitsTop);
        plstring(static_cast<PLINT>(dropX.size()), dropX.data(), y.data(), kDroppedMark);
    }
    plschr(0, 0.7 * textScale);
    plcol0(kInk);
    plmtex("l", kLeftLabel, 0.5, 0.5, "kbit");
    plmtex("b", 2.4, 0.5, 0.5, "frame");
    if (targetKbits > 0) {
        std::snprintf(title, sizeof title, "level %zu: kbit per frame (target %.2f, dashed) and quantiser", level,
                      targetKbits);
    } else {
        std::snprintf(title, sizeof title, "level %zu: kbit per frame and quantiser", level);
    }
    plmtex("t", 0.8, 0.0, 0.0, title);
    Window(x0, x1, 0, 32);
    plcol0(kQuantiser);
    plbox("", 0, 0, "cmstv", 8, 4);
    plmtex("r", kRightLabel, 0.5, 0.5, "quantiser");
    if (!qX.empty()) {
        // Lines join consecutive coded frames; a frame not coded breaks
        // the line, and a lone coded frame is a dot.
        size_t from = 0;
        for (size_t i = 1; i <= qX.size(); ++i) {
            if (i == qX.size() || qX[i] != qX[i - 1] + 1) {
                if (i - from == 1) {
                    plschr(0, 0.5 * kMarkSize * textScale);
                    plstring(1, &qX[from], &qY[from], kDotMark);
                    plschr(0, 0.7 * textScale);
                } else {
                    WideLine(static_cast<PLINT>(i - from), &qX[from], &qY[from], 1.5, false);
                }
                from = i;
            }
        }
    }

    // Running rate against the target rate. The first frames (a key frame
    // over a few frames) would flatten the rest: the axis fits the rate
    // from a tenth of the run on, and twice the target.
    plvpor(0.68, 0.97, panelBottom, panelTop);
    double rateTop = std::max(1.0, 2 * target);
    for (size_t i = n / 10; i < n; ++i) {
        rateTop = std::max(rateTop, static_cast<double>(rate[i]));
    }
    rateTop *= 1.12;
    Window(x0, x1, 0, rateTop);
    Axes("bcnst", "bcnstv");
    plcol0(kRate);
    if (n > 0) {
        WideLine(static_cast<PLINT>(n), x.data(), rate.data(), 2, false);
    }
    if (target > 0) {
        plcol0(kTarget);
        pllsty(2);
        PLFLT tx[2] = {x0, x1}, ty[2] = {target, target};
        WideLine(2, tx, ty, 2, false);
        pllsty(1);
    }
    plcol0(kInk);
    plmtex("l", kLeftLabel, 0.5, 0.5, "kbit/s");
    plmtex("b", 2.4, 0.5, 0.5, "frame");
    if (target > 0) {
        std::snprintf(title, sizeof title, "level %zu: running rate, %.1f kbit/s at the end (target %.0f)", level,
                      n > 0 ? rate.back() : 0.0, target);
    } else {
        std::snprintf(title, sizeof title, "level %zu: running rate, %.1f kbit/s at the end", level,
                      n > 0 ? rate.back() : 0.0);
    }
    plmtex("t", 0.8, 0.0, 0.0, title);
}

void DrawPage(const std::string &title, const std::vector<FrameRecord> &records, size_t levels, double fps, int header,
              int row, int height) {
    plsmaj(0, textScale);
    plsmin(0, textScale);
    pladv(0);
    plvpor(0, 1, 0, 1);
    plwind(0, 1, 0, 1);
    plcol0(kInk);
    plschr(0, 0.9 * textScale);
    plptex(0.5, 1.0 - 0.35 * header / height, 1, 0, 0.5, title.c_str());
    plschr(0, 0.6 * textScale);
    plptex(0.5, 1.0 - 0.75 * header / height, 1, 0, 0.5, kLegend);
    const double rowHeight = static_cast<double>(row) / height;
    for (size_t level = 0; level < levels; ++level) {
        const double top = 1.0 - static_cast<double>(header) / height - level * rowHeight;
        DrawLevel(records, level, fps, top, top - rowHeight);
    }
}

#if defined(QELENC_PLOT_MEM)
// The mem device's page: RGB rows in memory, white to begin with (the
// device paints no background), written as a PNG by libavcodec. The device
// reaches one row and one pixel past the page (its coordinates run to the
// width and height inclusive): they are spare and not written.
class MemPage {
  public:
    MemPage(int width, int height)
        : width_(width), height_(height), rgb_((static_cast<size_t>(width) * (height + 1) + 1) * 3, 255) {}

    bool Open(std::string *error) {
        // PLplot reads its Hershey fonts and default colour maps from the
        // folder PLPLOT_LIB names; they ship beside the program. Without the
        // fonts PLplot would end the program from plinit.
        const std::string folder = ProgramFolder();
        for (const char *name : {"plstnd5.fnt", "plxtnd5.fnt", "cmap0_default.pal", "cmap1_default.pal"}) {
            FILE *f = std::fopen((folder + "/" + name).c_str(), "rb");
            if (f == nullptr) {
                *error = "the plot needs PLplot's file " + folder + "/" + name;
                return false;
            }
            std::fclose(f);
        }
#if defined(_WIN32)
        _putenv_s("PLPLOT_LIB", folder.c_str());
#else
        setenv("PLPLOT_LIB", folder.c_str(), 1);
#endif
        plsdev("mem");
        plsmem(width_, height_, rgb_.data());
        pageWidth = width_;
        pageHeight = height_;
        return true;
    }

    bool Write(const std::string &path, std::string *error) const {
        if (!WriteRgbPng(path, rgb_.data(), width_, height_)) {
            *error = "cannot write the plot '" + path + "'";
            return false;
        }
        return true;
    }

  private:
    // The folder of the running program: where the package puts the fonts.
    static std::string ProgramFolder() {
#if defined(_WIN32)
        char name[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
        std::string path(name, n > 0 && n < MAX_PATH ? n : 0);
#else
        char name[4096];
        const ssize_t n = readlink("/proc/self/exe", name, sizeof name);
        std::string path(name, n > 0 ? static_cast<size_t>(n) : 0);
#endif
        const size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }

    int width_, height_;
    std::vector<uint8_t> rgb_;
};
#endif

} // namespace

bool DrawRatePlot(const std::string &path, const std::string &title, const std::vector<FrameRecord> &records,
                  std::string *error) {
    if (records.empty()) {
        *error = "nothing to plot: no frames";
        return false;
    }
    size_t levels = 1;
    for (const FrameRecord &r : records) {
        levels = std::max(levels, r.levels.size());
    }
    // PLplot opens the file itself and ends the program when it cannot:
    // find out first.
    FILE *probe = std::fopen(path.c_str(), "wb");
    if (probe == nullptr || std::fclose(probe) != 0) {
        *error = "cannot write the plot '" + path + "'";
        return false;
    }
    const double fps = records.front().fps > 0 ? records.front().fps : 15;
    const int header = 70, row = 330, width = 1600;
    const int height = header + row * static_cast<int>(levels);

    // Measured on the cairo device: text grows about as the page height to
    // the power 0.4.
    textScale = kTextSize * std::pow(std::min(1.0, static_cast<double>(header + row) / height), 0.4);
    plsexit(OnPlotError);
#if defined(QELENC_PLOT_MEM)
    MemPage page(width, height);
    if (!page.Open(error)) {
        return false;
    }
#else
    plsdev("pngcairo");
    plsfnam(path.c_str());
    plspage(0, 0, width, height, 0, 0);
#endif
    SetColours();
    plinit();
    DrawPage(title, records, levels, fps, header, row, height);
    plend();
#if defined(QELENC_PLOT_MEM)
    return page.Write(path, error);
#else
    return true;
#endif
}

int PlotCommand(int argc, char **argv) {
    // qelenc plot LOG.csv -o FILE.png [-y|-n]
    std::string log, output;
    Overwrite overwrite = Overwrite::Ask;
    bool bad = false;
    for (int i = 2; i < argc; ++i) {
        if (OverwriteFlag(argv[i], &overwrite)) {
            continue;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (argv[i][0] != '-' && log.empty()) {
            log = argv[i];
        } else {
            bad = true;
        }
    }
    if (bad || log.empty() || output.empty()) {
        std::fprintf(stderr, "usage: qelenc plot LOG.csv -o FILE.png [-y|-n]\n");
        return 2;
    }
    std::string error;
    std::vector<FrameRecord> records;
    if (SameFile(log, output)) {
        std::fprintf(stderr, "qelenc: cannot write '%s': it is the log\n", output.c_str());
        return 1;
    }
    if (!ReadFrameLog(log, &records, &error) || !MayWrite(output, overwrite, &error) ||
        !DrawRatePlot(output, log, records, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace qelenc_tool
