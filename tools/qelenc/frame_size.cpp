/*
 * Picks the size an input is coded at and the sample aspect that makes up for the change of shape.
 * ChooseFrameSize keeps a size that LibraryTakesSize accepts; otherwise it fits the display shape
 * into the limits and compares the rounded pairs. ShowingAspect then takes the chosen size with
 * the same input values: 1920x1080 in square samples is coded at 352x192 and shown at 32:33.
 */
#include "frame_size.h"

#include <algorithm>
#include <cmath>

#include "options.h"

namespace qelenc_tool {

bool LibraryTakesSize(int width, int height) {
    return width > 0 && height > 0 && width % kSizeStep == 0 && height % kSizeStep == 0 && width <= kLargestWidth &&
           height <= kLargestHeight;
}

namespace {

constexpr int kLargestTerm = 1 << 16;

// The input's display aspect: width / height in square pixels.
double DisplayAspect(int width, int height, AVRational aspect) {
    const double shape = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    return width * shape / height;
}

// The multiples of 16 below and above `side`, within 16 and `largest`.
void Neighbours(double side, int largest, int out[2]) {
    const int below = static_cast<int>(std::floor(side / kSizeStep)) * kSizeStep;
    // A very flat or narrow input can round down to 0, so the lower side is raised to one step; at
    // `largest` both entries are equal.
    out[0] = std::min(std::max(below, kSizeStep), largest);
    out[1] = std::min(out[0] + kSizeStep, largest);
}

} // namespace

FrameSize ChooseFrameSize(int width, int height, AVRational aspect) {
    if (LibraryTakesSize(width, height)) {
        return {width, height};
    }
    const double shape = DisplayAspect(width, height, aspect);
    // The input's shape at its largest within 352x288.
    double fittedWidth = kLargestWidth, fittedHeight = kLargestWidth / shape;
    if (fittedHeight > kLargestHeight) {
        fittedHeight = kLargestHeight;
        fittedWidth = kLargestHeight * shape;
    }
    int widths[2], heights[2];
    Neighbours(fittedWidth, kLargestWidth, widths);
    Neighbours(fittedHeight, kLargestHeight, heights);
    FrameSize best;
    double bestError = 0;
    for (int w : widths) {
        for (int h : heights) {
            // The log weighs too wide and too narrow alike: for 1920x1080, 352x192 is off by 0.031
            // and 352x208 by 0.049.
            const double error = std::fabs(std::log(static_cast<double>(w) / h / shape));
            // A width of 0 means no pair is chosen yet; the tolerance keeps rounding noise from
            // deciding a tie.
            const bool closer = best.width == 0 || error < bestError - 1e-12 ||
                                (std::fabs(error - bestError) <= 1e-12 && w * h > best.width * best.height);
            if (closer) {
                best = {w, h};
                bestError = error;
            }
        }
    }
    return best;
}

AVRational ShowingAspect(int width, int height, AVRational aspect, FrameSize coded) {
    if (width <= 0 || height <= 0) {
        return AVRational{0, 1};
    }
    const int64_t num = aspect.num > 0 && aspect.den > 0 ? aspect.num : 1;
    const int64_t den = aspect.num > 0 && aspect.den > 0 ? aspect.den : 1;
    // (width * aspect / height) / (coded.width / coded.height)
    AVRational showing{0, 1};
    // Widened to 64 bits before multiplying; a ratio whose reduced terms still exceed 65536
    // becomes a near one.
    av_reduce(&showing.num, &showing.den, int64_t{width} * num * coded.height, int64_t{height} * den * coded.width,
              kLargestTerm);
    return showing;
}

} // namespace qelenc_tool
