// The hue, saturation and lightness transform of one colour: intensity and
// the opponent colour plane (X towards blue, Y from green to red), the
// plane's polar angle turned by the hue and its radius raised to a power by
// the saturation, then back to red, green and blue bytes.
//
// `applyExact` is the defining computation: the angle through atan2, the
// turned point through cos and sin.  `apply` gives the same bytes faster: it
// turns the point (X, Y) by the hue's cosine and sine and scales it to the
// new radius, which differs from the defining doubles by some units in the
// last place, far below 1e-9 of a level; every channel whose level lands
// within kMargin of a step of the rounding (a half between two levels, 0 or
// 255) is taken from the defining computation instead.  The AVX2 row
// (hueSaturationRowAvx2) does what `apply` does on four pixels at once, its
// powers from polynomials within 1e-12 of pow's, and takes the same
// defining computation for every pixel it cannot vouch for.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvo {

class HueSaturationTransform {
public:
    // The constants of a call, for the row kernels.
    struct Terms {
        double root6, twoOverRoot6, minusOneOverRoot6, oneOverRoot6, halfRoot6, thirdRoot6;
        double cosHue, sinHue;
        double saturation;  // -1 .. 1
        int32_t lightness;
    };

    HueSaturationTransform(int32_t hue, int32_t saturation, int32_t lightness)
        : hue_(hue), lightness_(lightness), saturation_(saturation * 0.01) {
        root6_ = std::sqrt(6.0);
        twoOverRoot6_ = 2.0 / root6_;
        minusOneOverRoot6_ = -1.0 / root6_;
        oneOverRoot6_ = 1.0 / root6_;
        halfRoot6_ = root6_ * 0.5;
        thirdRoot6_ = root6_ / 3.0;
        pi_ = 4.0 * std::atan(1.0);
        const double turn = hue_ * 0.017453292519943292;
        cosHue_ = std::cos(turn);
        sinHue_ = std::sin(turn);
    }

    void apply(uint8_t R, uint8_t G, uint8_t B, uint8_t *outR, uint8_t *outG, uint8_t *outB) const {
        const Opponent o = opponent(R, G, B);
        if (o.C > 0.0) {
            const double ratio = saturated(o.C) / o.C;
            const double Xp = ratio * (o.X * cosHue_ - o.Y * sinHue_);
            const double Yp = ratio * (o.Y * cosHue_ + o.X * sinHue_);
            const double r = (o.I - Xp / root6_ + Yp * halfRoot6_) * 255.0;
            const double g = (o.I - Xp / root6_ - Yp * halfRoot6_) * 255.0;
            const double b = (o.I + Xp * thirdRoot6_) * 255.0;
            if (clearOfSteps(r) && clearOfSteps(g) && clearOfSteps(b)) {
                *outR = level(r);
                *outG = level(g);
                *outB = level(b);
                return;
            }
        }
        applyExact(R, G, B, outR, outG, outB);
    }

    void applyExact(uint8_t R, uint8_t G, uint8_t B, uint8_t *outR, uint8_t *outG, uint8_t *outB) const {
        const Opponent o = opponent(R, G, B);
        const double X = o.X, Y = o.Y;
        double H;
        if (X != 0.0) H = std::atan2(Y, X);
        else H = Y > 0.0 ? pi_ / 2 : Y < 0.0 ? -pi_ / 2 : 0.0;
        if (hue_ != 0) H += hue_ * 0.017453292519943292;
        const double C = saturated(o.C);
        const double Xp = C * std::cos(H);
        const double Yp = C * std::sin(H);
        *outR = level((o.I - Xp / root6_ + Yp * halfRoot6_) * 255.0);
        *outG = level((o.I - Xp / root6_ - Yp * halfRoot6_) * 255.0);
        *outB = level((o.I + Xp * thirdRoot6_) * 255.0);
    }

    // How close to a step of the rounding a level of `apply` may come.
    static constexpr double kMargin = 1e-7;

    Terms terms() const {
        return {root6_, twoOverRoot6_, minusOneOverRoot6_, oneOverRoot6_, halfRoot6_, thirdRoot6_,
                cosHue_, sinHue_, saturation_, lightness_};
    }

private:
    struct Opponent {
        double I, X, Y, C;
    };

    Opponent opponent(uint8_t R, uint8_t G, uint8_t B) const {
        const double r = R * 0.00392156862745098;
        const double g = G * 0.00392156862745098;
        const double b = B * 0.00392156862745098;
        Opponent o;
        o.I = (r + g + b) * 0.3333333333333333;
        o.X = minusOneOverRoot6_ * r + minusOneOverRoot6_ * g + twoOverRoot6_ * b;
        o.Y = oneOverRoot6_ * r - oneOverRoot6_ * g;
        o.C = std::sqrt(o.X * o.X + o.Y * o.Y);
        if (lightness_ != 0) o.I += lightness_ * 0.01;
        return o;
    }

    // The radius after the saturation.
    double saturated(double C) const {
        const double s = saturation_;
        if (s > 0.0) {
            const double Cm = twoOverRoot6_;
            if (C != 0.0 && C != Cm) C = Cm * std::pow(C, 1.0 - s * 0.6666666666666666);
            if (C > Cm) C = Cm;
        } else if (s < 0.0) {
            if (C == 0.0 || s == -1.0) C = 0.0;
            else C = std::pow(C, 1.0 / (1.0 + s));
        }
        return C;
    }

    // A level 0 .. 255 scaled by 255, rounded to the nearest byte.
    static uint8_t level(double w) {
        if (w > 255.0) return 255;
        if (!(w >= 0.0)) return 0;
        const double t = w + 0.5;
        if (!(t > 0.0)) return 0;
        if (t >= 255.0) return 255;
        return static_cast<uint8_t>(t);
    }

    // Whether `w` is farther than kMargin from every value at which level()
    // changes: 0, 255 and the halves between levels.  False for NaN and
    // infinities.
    static bool clearOfSteps(double w) {
        if (!(std::fabs(w) > kMargin) || !(std::fabs(w - 255.0) > kMargin)) return false;
        const double t = w + 0.5;
        const double below = std::floor(t);
        return t - below > kMargin && below + 1.0 - t > kMargin;
    }

    int32_t hue_;
    int32_t lightness_;
    double saturation_;
    double root6_, twoOverRoot6_, minusOneOverRoot6_, oneOverRoot6_, halfRoot6_, thirdRoot6_, pi_;
    double cosHue_, sinHue_;
};

// The transform of n pixels given as red, green and blue rows into the
// three output rows, four pixels at a time; false (nothing done) when the
// build or the processor has no AVX2.
bool hueSaturationRowAvx2(const HueSaturationTransform &t, const uint8_t *red, const uint8_t *green,
                          const uint8_t *blue, size_t n, uint8_t *outRed, uint8_t *outGreen, uint8_t *outBlue);

}  // namespace orvo
