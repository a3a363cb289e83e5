// The preview's colour kernels, one compute entry per build: glslc compiles this file once for
// each kernel with -DKERNEL=<n> (the numbers below). One invocation handles one RGBA pixel of
// four floats; every kernel copies alpha unchanged and writes all four floats of its pixel. The
// formulas restate the CPU operations of the same names step by step, with their constants.
#version 450

#define EXPOSURE 1
#define WHITE_BALANCE 2
#define LEVELS 3
#define BLACK_WHITE 4
#define COLOR_BALANCE 5
#define SPLIT_TONE 6
#define TONE_PROFILE 7
#define COLOR_GRADE 8

#ifndef KERNEL
#error KERNEL must name one of the eight kernels
#endif

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer Src { float src[]; };
layout(std430, set = 0, binding = 1) buffer Dst { float dst[]; };
layout(std140, set = 0, binding = 2) uniform Params {
    vec4 p0;
    vec4 p1;
    vec4 p2;
    vec4 p3;
} u;

// Middle grey 0.18 encoded, and 1 minus it.
const float MID_GREY_D = 0.46135613;
const float MID_GREY_UPPER = 0.53864384;
const float TAU = 6.2831853;

float luma_of(vec3 c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// The sRGB encoding; values up to 0.0031308 (negatives included) take the linear part.
float to_display(float v) {
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * pow(v, 0.41666666) - 0.055;
}

float to_scene(float v) {
    if (v <= 0.04045) return v / 12.92;
    return pow((v + 0.055) / 1.055, 2.4);
}

float smooth01(float t) {
    return (3.0 - 2.0 * t) * t * t;
}

// The contrast curve around encoded middle grey; display values from 1 up pass unchanged.
float contrast_curve(float d, float g) {
    if (!(d < 1.0)) return d;
    if (d <= MID_GREY_D) return MID_GREY_D * pow(max(d / MID_GREY_D, 0.0), g);
    return 1.0 - MID_GREY_UPPER * pow((1.0 - d) / MID_GREY_UPPER, g);
}

// A cube root that keeps the sign, so negative linear values pass the OkLab transform. The power
// is not correctly rounded on every device; one Newton step brings it to the CPU's cube root
// within an ulp or two, which matters where the way back cancels large terms.
float signed_cbrt(float x) {
    const float a = abs(x);
    float y = pow(a, 1.0 / 3.0);
    if (y > 0.0 && !isinf(y)) y = y - (y * y * y - a) / (3.0 * y * y);
    return sign(x) * y;
}

#if KERNEL == EXPOSURE
vec3 kernel_colour(vec3 v) {
    const float gain = u.p0.x, cg = u.p0.y, hi = u.p0.z, sh = u.p0.w;
    const float wt = u.p1.x, bl = u.p1.y, ccg = u.p1.z;
    v = v * gain;
    if (cg != 1.0 || hi != 0.0 || sh != 0.0 || wt != 0.0 || bl != 0.0) {
        const float y = luma_of(v);
        if (y > 0.000001) {
            const float c = cg != 1.0 ? contrast_curve(to_display(y), cg) : to_display(y);
            const float ww = smooth01(clamp((c - 0.3) * (1.0 / 0.7), 0.0, 1.0));
            const float wb = smooth01(clamp(2.0 * c, 0.0, 1.0));
            const float ws = smooth01(clamp(c * (1.0 / 0.55), 0.0, 1.0));
            const float wh = smooth01(clamp((c - 0.35) * (1.0 / 0.65), 0.0, 1.0));
            const float kb = bl > 0.0 ? 0.05 : 0.12;
            const float v1 = c + 0.12 * wt * ww + bl * (1.0 - wb) * kb;
            const float shade = sh > 0.0 ? 0.5 - v1 : v1;
            const float ks = sh > 0.0 ? 0.5 : 0.8;
            const float v2 = v1 + sh * (1.0 - ws) * max(shade, 0.0) * ks;
            const float light = hi > 0.0 ? 1.0 - v2 : v2 - 0.5;
            const float lifted = hi > 0.0 ? max(light, 0.0) : 0.06 + 0.45 * max(light, 0.0);
            const float v3 = v2 + hi * wh * lifted;
            v = v * (to_scene(max(v3, 0.0)) / y);
        }
    }
    if (ccg != 1.0) {
        const float k = luma_of(v);
        vec3 n;
        for (int i = 0; i < 3; ++i)
            n[i] = to_scene(contrast_curve(to_display(max(v[i], 0.0)), ccg));
        const float o = luma_of(n);
        if (k > 0.000001 && o > 0.000001) v = n * (k / o);
    }
    return v;
}
#elif KERNEL == WHITE_BALANCE
vec3 kernel_colour(vec3 v) {
    return vec3(v.r * u.p0.x, v.g * u.p0.y, v.b * u.p0.z);
}
#elif KERNEL == LEVELS
float levels_channel(float x) {
    float t = (to_display(max(x, 0.0)) - u.p0.x) * (1.0 / u.p0.y);
    const float bs = u.p0.w;
    if (bs > 0.0 && t < bs) t = t <= -bs ? 0.0 : (t + bs) * (t + bs) * (1.0 / (4.0 * bs));
    const float ws = u.p1.x;
    if (ws > 0.0) {
        const float s = 1.0 - t;
        const float v = s >= ws ? s : (s <= -ws ? 0.0 : (s + ws) * (s + ws) * (1.0 / (4.0 * ws)));
        t = 1.0 - v + max(t - 1.0, 0.0);
    }
    // Values at or below 0 are written as they are, not decoded.
    if (!(t > 0.0)) return t;
    return to_scene(u.p0.z != 1.0 ? pow(t, u.p0.z) : t);
}
vec3 kernel_colour(vec3 v) {
    return vec3(levels_channel(v.r), levels_channel(v.g), levels_channel(v.b));
}
#elif KERNEL == BLACK_WHITE
vec3 kernel_colour(vec3 v) {
    const float grey = max(u.p0.x * v.r + u.p0.y * v.g + u.p0.z * v.b, 0.0);
    return v + u.p0.w * (vec3(grey) - v);
}
#elif KERNEL == COLOR_BALANCE
vec3 kernel_colour(vec3 v) {
    const float d = clamp(to_display(u.p3.x * max(luma_of(v), 0.0)), 0.0, 1.0);
    const float ws = 1.0 - smooth01(min(2.0 * d, 1.0));
    const float wh = smooth01(clamp(2.0 * (d - 0.5), 0.0, 1.0));
    const float wm = clamp(1.0 - ws - wh, 0.0, 1.0);
    const vec3 push = ws * u.p0.xyz + wm * u.p1.xyz + wh * u.p2.xyz;
    const float lg = 1.0 + (u.p0.w * ws + u.p1.w * wm + u.p2.w * wh);
    return (v + push) * lg;
}
#elif KERNEL == SPLIT_TONE
vec3 kernel_colour(vec3 v) {
    const float y = clamp(to_display(u.p2.x * max(luma_of(v), 0.0)), 0.0, 1.0);
    const float t = clamp((y - u.p0.w) / (u.p1.w - u.p0.w), 0.0, 1.0);
    const float w = t * t * (3.0 - 2.0 * t);
    return v + (1.0 - w) * u.p0.xyz + w * u.p1.xyz;
}
#elif KERNEL == TONE_PROFILE
float profile_channel(float x) {
    const float e = to_display(max(x, 0.0) * u.p0.w);
    const float rolloff = u.p0.z;
    float d;
    if (rolloff <= 0.0) {
        d = e < 1.0 ? e : 1.0;
    } else {
        const float knee = 1.0 - 0.6 * rolloff;
        const float span = 1.0 - knee;
        d = e > knee ? knee + span * (1.0 - exp(-(e - knee) / span)) : e;
    }
    float k = clamp(d + u.p0.x * (d * d * (3.0 - 2.0 * d) - d) + u.p0.y * (1.0 - d), 0.0, 1.0);
    const float f = 1.0 - k;
    k = k - u.p1.x * k * (f * f * f);
    return to_scene(k);
}
vec3 kernel_colour(vec3 v) {
    vec3 c = vec3(profile_channel(v.r), profile_channel(v.g), profile_channel(v.b));
    const float col = u.p1.y;
    if (col != 1.0) {
        const float y = luma_of(c);
        c = max(vec3(y) + col * (c - vec3(y)), vec3(0.0));
    }
    return c;
}
#elif KERNEL == COLOR_GRADE
vec3 kernel_colour(vec3 v) {
    const float l = signed_cbrt(0.4122214708 * v.r + 0.5363325363 * v.g + 0.0514459929 * v.b);
    const float m = signed_cbrt(0.2119034982 * v.r + 0.6806995451 * v.g + 0.1073969566 * v.b);
    const float s = signed_cbrt(0.0883024619 * v.r + 0.2817188376 * v.g + 0.6299787005 * v.b);
    const float lab_l = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const float lab_a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const float lab_b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    const float chroma = length(vec2(lab_a, lab_b));
    // The angle of a grey is taken as 0: atan of (0, 0) has no defined value here.
    float h = (chroma > 0.0 ? atan(lab_b, lab_a) : 0.0) + u.p0.x;
    const float c2 = chroma * u.p0.y;
    if (u.p0.w > 0.0) {
        float d = h - u.p1.x;
        d = d - TAU * roundEven(d / TAU);
        h = u.p1.x + (1.0 - u.p0.w) * d;
    }
    const float a2 = c2 * cos(h), b2 = c2 * sin(h);
    const float l0 = lab_l + 0.3963377774 * a2 + 0.2158037573 * b2;
    const float m0 = lab_l - 0.1055613458 * a2 - 0.0638541728 * b2;
    const float s0 = lab_l - 0.0894841775 * a2 - 1.2914855480 * b2;
    const float l3 = l0 * l0 * l0, m3 = m0 * m0 * m0, s3 = s0 * s0 * s0;
    vec3 rgb = vec3(4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
                    -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
                    -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3);
    // A colour with a negative channel moves toward its grey of equal luminance until its lowest
    // channel is 0; one whose luminance is not above 0 becomes black.
    const float lowest = min(rgb.r, min(rgb.g, rgb.b));
    if (lowest < 0.0) {
        const float y = luma_of(rgb);
        if (y <= 0.0) {
            rgb = vec3(0.0);
        } else {
            const float t = y / (y - lowest);
            rgb = vec3(y) + t * (rgb - vec3(y));
        }
    }
    return rgb * u.p0.z;
}
#else
#error unknown KERNEL
#endif

void main() {
    const uint index =
        (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 256u + gl_LocalInvocationIndex;
    const uint pixels = uint(src.length()) / 4u;
    if (index >= pixels) return;
    const uint at = 4u * index;
    const vec3 out_colour = kernel_colour(vec3(src[at], src[at + 1u], src[at + 2u]));
    dst[at] = out_colour.r;
    dst[at + 1u] = out_colour.g;
    dst[at + 2u] = out_colour.b;
    dst[at + 3u] = src[at + 3u];
}
