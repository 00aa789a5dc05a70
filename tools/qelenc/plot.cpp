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
#include "file_system.h"
#include "messages.h"
#include "outputs.h"

namespace qelenc_tool {

namespace {

// Colour map 0 entries.
enum Colour { kBackground, kInk, kBits, kTarget, kQuantiser, kKey, kSkipped, kRate, kDropped, kGrid, kMostBits };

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
    plscol0(kMostBits, 165, 190, 235);
}

// PLplot ends the program on a fatal error unless told otherwise; it writes
// no file of its own here, so this is a last resort.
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

void Axes(const char *xopt, const char *yopt) {
    plcol0(kGrid);
    plwidth(0.5);
    plbox("g", 0, 0, "g", 0, 0);
    plcol0(kInk);
    plwidth(1);
    plbox(xopt, 0, 0, yopt, 0, 0);
}

// The page's layout: the bits panel spans kBitsLeft to kBitsRight of the
// page's width, one pixel a column at the most.
constexpr int kPageWidth = 1600, kHeaderHeight = 70, kRowHeight = 330;
constexpr double kBitsLeft = 0.06, kBitsRight = 0.58;
static_assert(static_cast<long>((kBitsRight - kBitsLeft) * kPageWidth + 0.5) == kPlotColumns,
              "a column of the plot is at least a pixel wide");

// A bar from 0 to `top` for the frames `from` to `to`, `width` pixels wide.
// On cairo a column of several frames is a block over the whole column
// instead, so that neighbouring blocks meet without a seam; the mem device
// has no fills of its own (PLplot's hatch them), and its wide lines already
// lie a pixel apart.
void Bar(long from, long to, double top, double width) {
#if !defined(QELENC_PLOT_MEM)
    if (from != to) {
        PLFLT bx[4] = {from - 0.5, to + 0.5, to + 0.5, from - 0.5}, by[4] = {0, 0, top, top};
        plfill(4, bx, by);
        return;
    }
#endif
    const PLFLT middle = (from + to) / 2.0;
    PLFLT lx[2] = {middle, middle}, ly[2] = {0, top};
    WideLine(2, lx, ly, width, true);
}

// Level `level` in the rows from `top` to `bottom` (normalised page heights).
void DrawLevel(const RateSeries &series, size_t level, double top, double bottom) {
    const std::vector<RateSeries::Column> &columns = series.Levels()[level].columns;
    const double target = series.Levels()[level].targetKbps, fps = series.Fps();
    const long span = series.FramesPerColumn();
    const size_t n = columns.size();
    std::vector<PLFLT> x(n), rateX(n), rate(n);
    std::vector<PLFLT> keyX, keyY, skipX, dropX, qX, qY;
    std::vector<size_t> qColumn;
    double mostKbits = 0;
    for (size_t i = 0; i < n; ++i) {
        const RateSeries::Column &c = columns[i];
        x[i] = static_cast<PLFLT>(c.firstFrame + c.lastFrame) / 2;
        rateX[i] = static_cast<PLFLT>(c.lastFrame);
        rate[i] = static_cast<PLFLT>(c.rate);
        mostKbits = std::max(mostKbits, c.mostKbits);
        if (c.dropped) {
            dropX.push_back(x[i]);
        }
        if (c.skipped) {
            skipX.push_back(x[i]);
        }
        if (c.key) {
            keyX.push_back(x[i]);
            keyY.push_back(static_cast<PLFLT>(c.mostKbits));
        }
        if (c.coded > 0) {
            qX.push_back(x[i]);
            qY.push_back(static_cast<PLFLT>(c.quantiserSum / static_cast<double>(c.coded)));
            qColumn.push_back(i);
        }
    }
    const double targetKbits = fps > 0 ? target / fps : 0;
    const PLFLT x0 = n > 0 ? columns.front().firstFrame - 0.5 : 0, x1 = n > 0 ? columns.back().lastFrame + 0.5 : 1;
    const double height = top - bottom;
    const double panelBottom = bottom + 0.2 * height, panelTop = top - 0.17 * height;
    char title[160];
    plschr(0, 0.7 * textScale);

    // Bits per frame, the target, the marks; the quantiser on the right.
    plvpor(kBitsLeft, kBitsRight, panelBottom, panelTop);
    const double bitsTop = std::max(mostKbits, std::max(0.001, targetKbits)) * 1.12;
    Window(x0, x1, 0, bitsTop);
    Axes("bcnst", "bcnstv");
    // A frame a column: bars about half a frame wide. Columns of several
    // frames: the whole pixels a column touches (no gap between two), light
    // to the most bits of their frames, dark to the mean.
    const double columnPixels = static_cast<double>(kPlotColumns) / static_cast<double>(n > 0 ? n : 1);
    const double barWidth = span == 1 ? std::min(8.0, std::max(1.0, 0.5 * columnPixels)) : std::ceil(columnPixels);
    for (const RateSeries::Column &c : columns) {
        if (span > 1 && c.mostKbits > 0) {
            plcol0(kMostBits);
            Bar(c.firstFrame, c.lastFrame, c.mostKbits, barWidth);
        }
        if (c.sumKbits > 0) {
            plcol0(kBits);
            Bar(c.firstFrame, c.lastFrame, c.sumKbits / static_cast<double>(c.frames), barWidth);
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
    // Columns of several frames leave no room for the quantiser in the
    // title: its axis names it.
    std::string text = "level " + std::to_string(level) + ": kbit per frame";
    if (span > 1) {
        text += ", most (light) and mean of " + std::to_string(span) + " a bar";
    }
    if (targetKbits > 0) {
        char note[48];
        std::snprintf(note, sizeof note, " (target %.2f, dashed)", targetKbits);
        text += note;
    }
    if (span == 1) {
        text += " and quantiser";
    }
    plmtex("t", 0.8, 0.0, 0.0, text.c_str());
    Window(x0, x1, 0, 32);
    plcol0(kQuantiser);
    plbox("", 0, 0, "cmstv", 8, 4);
    plmtex("r", kRightLabel, 0.5, 0.5, "quantiser");
    // Lines join neighbouring columns with coded frames; a column with none
    // breaks the line, and a lone one is a dot.
    size_t from = 0;
    for (size_t i = 1; i <= qX.size(); ++i) {
        if (i == qX.size() || qColumn[i] != qColumn[i - 1] + 1) {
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
        WideLine(static_cast<PLINT>(n), rateX.data(), rate.data(), 2, false);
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
    const double endRate = n > 0 ? rate.back() : 0.0;
    if (target > 0) {
        std::snprintf(title, sizeof title, "level %zu: running rate, %.1f kbit/s at the end (target %.0f)", level,
                      endRate, target);
    } else {
        std::snprintf(title, sizeof title, "level %zu: running rate, %.1f kbit/s at the end", level, endRate);
    }
    plmtex("t", 0.8, 0.0, 0.0, title);
}

void DrawPage(const std::string &title, const RateSeries &series, int height) {
    plsmaj(0, textScale);
    plsmin(0, textScale);
    pladv(0);
    plvpor(0, 1, 0, 1);
    plwind(0, 1, 0, 1);
    plcol0(kInk);
    plschr(0, 0.9 * textScale);
    plptex(0.5, 1.0 - 0.35 * kHeaderHeight / height, 1, 0, 0.5, title.c_str());
    plschr(0, 0.6 * textScale);
    plptex(0.5, 1.0 - 0.75 * kHeaderHeight / height, 1, 0, 0.5, kLegend);
    const double rowHeight = static_cast<double>(kRowHeight) / height;
    for (size_t level = 0; level < series.Levels().size(); ++level) {
        const double top = 1.0 - static_cast<double>(kHeaderHeight) / height - level * rowHeight;
        DrawLevel(series, level, top, top - rowHeight);
    }
}

#if defined(QELENC_PLOT_MEM)
// PLplot's Hershey fonts and default colour maps, which ship beside the
// program: PLplot reads them from the folder PLPLOT_LIB names, or else from
// the current folder. Without the fonts it would end the program from
// plinit. On Windows it opens them with the C runtime's ANSI fopen, which
// cannot name a folder with a character outside the ANSI code page (nor
// one past MAX_PATH): such a folder is made the current one (in wide
// characters, which name any folder) while PLplot reads them, and the
// user's own folder is current again before anything else is opened. The
// folder's short name would serve only where the volume keeps 8.3 names,
// and a copy of the files would need a temporary folder of an ANSI name.
class PlplotFiles {
  public:
    PlplotFiles() = default;
    PlplotFiles(const PlplotFiles &) = delete;
    PlplotFiles &operator=(const PlplotFiles &) = delete;
    ~PlplotFiles() { Done(); }

    bool Ready(std::string *error) {
        const std::string folder = ProgramFolder();
        for (const char *name : {"plstnd5.fnt", "plxtnd5.fnt", "cmap0_default.pal", "cmap1_default.pal"}) {
            FILE *f = OpenPath(folder + "/" + name, "rb");
            if (f == nullptr) {
                *error = "the plot needs PLplot's file " + folder + "/" + name;
                return false;
            }
            std::fclose(f);
        }
#if defined(_WIN32)
        const std::wstring wide = WidePath(folder);
        const std::string ansi = AnsiName(wide);
        if (!ansi.empty()) {
            _putenv_s("PLPLOT_LIB", ansi.c_str());
            return true;
        }
        const DWORD length = GetCurrentDirectoryW(0, nullptr);
        previous_.assign(length, L'\0');
        previous_.resize(length > 0 ? GetCurrentDirectoryW(length, &previous_[0]) : 0);
        if (previous_.empty() || !SetCurrentDirectoryW(wide.c_str())) {
            previous_.clear();
            *error = "the plot cannot read PLplot's files in " + folder + " (Windows error " +
                     std::to_string(GetLastError()) + ")";
            return false;
        }
        _putenv_s("PLPLOT_LIB", ".");
#else
        setenv("PLPLOT_LIB", folder.c_str(), 1);
#endif
        return true;
    }

    // PLplot has read them: the user's current folder again.
    void Done() {
#if defined(_WIN32)
        if (!previous_.empty()) {
            SetCurrentDirectoryW(previous_.c_str());
            previous_.clear();
        }
#endif
    }

  private:
    // The folder of the running program (UTF-8), where the package puts the
    // files.
    static std::string ProgramFolder() {
#if defined(_WIN32)
        std::wstring name(MAX_PATH, L'\0');
        DWORD n = 0;
        while ((n = GetModuleFileNameW(nullptr, &name[0], static_cast<DWORD>(name.size()))) == name.size()) {
            name.resize(name.size() * 2);
        }
        const std::string path = Utf8Text(name.substr(0, n));
#else
        char name[4096];
        const ssize_t n = readlink("/proc/self/exe", name, sizeof name);
        std::string path(name, n > 0 ? static_cast<size_t>(n) : 0);
#endif
        const size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }

#if defined(_WIN32)
    // The folder's name in the ANSI code page when every character has one
    // there (no best fit) and its files' names fit MAX_PATH; else "".
    static std::string AnsiName(const std::wstring &folder) {
        BOOL lossy = FALSE;
        const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.data(),
                                               static_cast<int>(folder.size()), nullptr, 0, nullptr, &lossy);
        if (length <= 0 || lossy || length + 20 >= MAX_PATH) {
            return "";
        }
        std::string ansi(static_cast<size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.data(), static_cast<int>(folder.size()), &ansi[0],
                            length, nullptr, &lossy);
        return lossy ? "" : ansi;
    }

    std::wstring previous_;
#endif
};
#endif

// The page: RGB rows in memory, white to begin with (neither device paints
// a background), written as a PNG by libavcodec. The mem device reaches one
// row and one pixel past the page (its coordinates run to the width and
// height inclusive): they are spare and not written.
class MemPage {
  public:
    MemPage(int width, int height)
        : width_(width), height_(height), rgb_((static_cast<size_t>(width) * (height + 1) + 1) * 3, 255) {}

    // Call before the first call on the stream: PLplot reads its files from
    // then until plinit returns, and the page's PlplotFiles must outlive that.
    bool Open(std::string *error) {
#if defined(QELENC_PLOT_MEM)
        if (!files_.Ready(error)) {
            return false;
        }
        plsdev("mem");
        pageWidth = width_;
        pageHeight = height_;
#else
        plsdev("memcairo");
#endif
        plsmem(width_, height_, rgb_.data());
        return true;
    }

    // Once plinit has returned: PLplot has read its files.
    void Started() {
#if defined(QELENC_PLOT_MEM)
        files_.Done();
#endif
    }

    // False when the PNG is not written whole; a cut file is removed.
    bool Write(const std::string &path, std::string *error) const {
        if (WriteRgbPng(path, rgb_.data(), width_, height_)) {
            return true;
        }
        if (KindOfPath(path) == PathKind::File) {
            RemoveFile(path);
        }
        *error = "cannot write the plot '" + path + "': no picture was written";
        return false;
    }

  private:
#if defined(QELENC_PLOT_MEM)
    PlplotFiles files_;
#endif
    int width_, height_;
    std::vector<uint8_t> rgb_;
};

} // namespace

bool DrawRatePlot(const std::string &path, const std::string &title, const RateSeries &series, std::string *error) {
    if (series.Frames() == 0) {
        *error = "nothing to plot: no frames";
        return false;
    }
    const int height = kHeaderHeight + kRowHeight * static_cast<int>(series.Levels().size());

    // Measured on the cairo device: text grows about as the page height to
    // the power 0.4.
    textScale = kTextSize * std::pow(std::min(1.0, static_cast<double>(kHeaderHeight + kRowHeight) / height), 0.4);
    plsexit(OnPlotError);
    MemPage page(kPageWidth, height);
    if (!page.Open(error)) {
        return false;
    }
    SetColours();
    plinit();
    page.Started();
    DrawPage(title, series, height);
    plend();
    return page.Write(path, error);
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
    if (SameFile(log, output)) {
        std::fprintf(stderr, "qelenc: cannot write '%s': it is the log\n", output.c_str());
        return 1;
    }
    if (!MayNamePng(output)) {
        std::fprintf(stderr, "qelenc: the plot is a PNG picture: name it .png ('%s')\n", output.c_str());
        return 2;
    }
    std::string warning, error;
    RateSeries series;
    if (!MayWrite(output, overwrite, &error) ||
        !ReadFrameLog(log, [&](const FrameRecord &r) { series.Add(r); }, &warning, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    if (!warning.empty()) {
        std::fprintf(stderr, "qelenc: warning: %s\n", warning.c_str());
    }
    if (!DrawRatePlot(output, log, series, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace qelenc_tool
