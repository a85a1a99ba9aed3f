// gkartwork: draws the control kit's artwork with cairo into a framework's Resources folder: every
// image the kit's image library names (BMP and PNG), the "Images" list that maps control names to
// their folders, the frame view's grip "resize", and a manifest of what it wrote (sizes, slice
// geometry and the colours drawn at its probe points).

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Images are described, drawn and written in three separate passes over shared names. build states
// each folder, image name and size, Writer::add renders every one into an Art held in memory, and
// Writer::write encodes them once all are drawn. paint picks a drawing function by searching the
// folder name, and that function reads the state, piece or direction out of the folder or image
// name, so the strings in build decide what is drawn. The Node tree that build returns becomes the
// list, while the stored Arts become the manifest.
struct Rgb {
    uint8_t r, g, b;
};

// One image: its pixels as drawn, and the slice geometry the kit uses. The manifest's colours are
// probes of the drawing on its middle row as shown: body at the centre, cap at column 0, slice at
// the centre slice's first column.
struct Art {
    std::string folder;   // "Images/Buttons/Button/H26"
    std::string name;     // "rest"
    std::string type;     // "BMP", "bmp" or "png" (lookups are case-sensitive)
    int w = 0, h = 0;
    // The caps are recorded for the manifest; no drawing function reads them, so a change to a
    // drawing's edges needs the matching change in build.
    int capL = 0, capR = 0;
    // A sliceW of 0 means no slice: sliceX then still holds the centre column, and the slice probe
    // reads the same pixel as the body probe.
    int sliceX = 0, sliceW = 0;
    Rgb body{}, cap{}, slice{};
    std::vector<Rgb> px;   // rows top to bottom, as stored
    bool flipped = false;  // the kit shows the rows bottom to top
};

// The shifts pick bytes by value, so the output order is the same on any host. BMP fields are
// little-endian and PNG fields big-endian.
std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
void put(std::vector<uint8_t>& out, const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }

// Needs px filled and x and y inside the image, as nothing is checked here.
Rgb pixelAt(const Art& a, int x, int y) { return a.px[size_t(y) * size_t(a.w) + size_t(x)]; }

std::vector<uint8_t> bmp(const Art& a) {
    // BMP rows are padded to a multiple of 4 bytes: a 15-pixel row holds 45 bytes of colour and
    // takes 48.
    const uint32_t stride = (uint32_t(a.w) * 3 + 3) & ~3u;
    const uint32_t size = stride * uint32_t(a.h);
    std::vector<uint8_t> out{'B', 'M'};
    // The 54 is the 14-byte file header plus the 40-byte info header; it is both the offset of the
    // pixels and the part of the file size that comes before them.
    put(out, le32(54 + size)); put(out, le32(0)); put(out, le32(54));
    // A positive height declares the rows bottom-up, so it must stay in step with the order of the
    // loop below.
    put(out, le32(40)); put(out, le32(uint32_t(a.w))); put(out, le32(uint32_t(a.h)));
    put(out, le16(1)); put(out, le16(24)); put(out, le32(0)); put(out, le32(size));
    put(out, le32(0)); put(out, le32(0));   // no resolution: 72 dpi, a point a pixel
    put(out, le32(0)); put(out, le32(0));
    for (int y = a.h - 1; y >= 0; --y) {   // bottom-up rows
        uint32_t n = 0;
        for (int x = 0; x < a.w; ++x, n += 3) {
            Rgb p = pixelAt(a, x, y);
            out.push_back(p.b); out.push_back(p.g); out.push_back(p.r);
        }
        for (; n < stride; ++n) out.push_back(0);
    }
    return out;
}

// Bitwise CRC-32 as PNG uses it. Passing an earlier result as crc continues that checksum over
// more bytes, because the inversion on entry undoes the one on return.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction yields all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied or skipped without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers the type and the data; that is why
// the two are joined in body first. The type must hold at least four characters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put(out, be32(uint32_t(data.size())));
    std::vector<uint8_t> body(type, type + 4);
    put(body, data);
    put(out, body);
    put(out, be32(crc32(body.data(), body.size())));
}

// RGB PNG with stored (uncompressed) deflate blocks: no library needed, any reader takes it.
std::vector<uint8_t> png(const Art& a) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < a.h; ++y) {
        // Each row starts with its filter type; 0 means the samples are stored as they are.
        raw.push_back(0);
        for (int x = 0; x < a.w; ++x) {
            Rgb p = pixelAt(a, x, y);
            raw.push_back(p.r); raw.push_back(p.g); raw.push_back(p.b);
        }
    }
    // The two zlib header bytes read as one big-endian number must be a multiple of 31: 0x7801 is
    // 30721, or 31 times 991.
    std::vector<uint8_t> z{0x78, 0x01};
    // A stored block keeps its length in 16 bits, so the data is cut at 65535 bytes. The largest
    // PNG in build, 32 by 32, gives 32 * 97 = 3104 bytes and fits in one block. The test for
    // offset 0 gives empty data its one final block.
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - off);
        // The low bit marks the last block, and the two zero bits after it select the stored type.
        // The rest of the byte is padding, since a stored length starts on a byte boundary.
        z.push_back(off + n >= raw.size() ? 1 : 0);
        // The length is followed by its complement, which readers compare to detect damage.
        put(z, le16(uint16_t(n))); put(z, le16(uint16_t(~n)));
        z.insert(z.end(), raw.begin() + long(off), raw.begin() + long(off + n));
        if (n == 0) break;
    }
    // Adler-32 of the uncompressed bytes, which ends a zlib stream. Reducing both sums at every
    // byte keeps them below 65521, so s2 fits in the upper 16 bits.
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t c : raw) { s1 = (s1 + c) % 65521; s2 = (s2 + s1) % 65521; }
    put(z, be32((s2 << 16) | s1));

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put(ihdr, be32(uint32_t(a.w))); put(ihdr, be32(uint32_t(a.h)));
    // Bit depth 8, colour type 2 (RGB without alpha), then the standard compression and filter
    // methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// ---- Drawing: a dark theme, lit from above. ----

struct Col { double r, g, b; };
// Takes 0 to 255 and scales it to the 0 to 1 range that cairo expects.
Col grey(int v) { return {v / 255.0, v / 255.0, v / 255.0}; }
Col rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
// Moves from a at t = 0 to b at t = 1; t is not clamped.
Col mix(Col a, Col b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// The panel colour every image stands on (the images have no alpha).
const Col kGround = grey(38);

void set(cairo_t* c, Col k) { cairo_set_source_rgb(c, k.r, k.g, k.b); }

// A vertical gradient from top to bottom over [y0, y1].
void vgrad(cairo_t* c, double y0, double y1, Col top, Col bottom) {
    // This only sets the source, so the caller still has to fill. Rows outside the range take the
    // nearest end colour, because cairo pads gradients by default.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(c, p);
    // The context holds its own reference to the pattern, so ours can be dropped at once.
    cairo_pattern_destroy(p);
}

void roundRect(cairo_t* c, double x, double y, double w, double h, double r) {
    // A radius above half the shorter side would make the corner arcs overlap, so it is capped
    // there.
    r = std::min(r, std::min(w, h) / 2);
    // Without a new sub-path, cairo would draw a line from the current point to the start of the
    // first arc.
    cairo_new_sub_path(c);
    cairo_arc(c, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(c, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(c, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(c, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(c);
}

// A control's state: how its face is lit.
enum class State { Rest, Hover, Pressed, Disabled };
// Searches anywhere in the name, so prefixed names work too: "selected_hover" gives Hover. A name
// with none of the three words, such as "center", counts as Rest.
State stateOf(const std::string& name) {
    if (name.find("disabled") != std::string::npos) return State::Disabled;
    if (name.find("hover") != std::string::npos) return State::Hover;
    if (name.find("pressed") != std::string::npos) return State::Pressed;
    return State::Rest;
}

// Faces behind light text (220 and white): at most grey 96 so they reach 4.5:1; disabled faces
// behind the disabled grey (108) at most grey 30 so that text reaches 3:1.
struct Face { Col top, bottom, border; };
Face greyFace(State s) {
    switch (s) {
    case State::Hover: return {grey(96), grey(76), grey(130)};
    // The pressed gradient runs from dark to light, the reverse of the resting one, so the face
    // looks pushed in.
    case State::Pressed: return {grey(44), grey(58), grey(110)};
    case State::Disabled: return {grey(30), grey(26), grey(48)};
    default: return {grey(84), grey(62), grey(118)};
    }
}
Face blueFace(State s) {
    switch (s) {
    case State::Hover: return {rgb(18, 98, 172), rgb(8, 80, 146), rgb(90, 160, 230)};
    case State::Pressed: return {rgb(4, 62, 116), rgb(8, 78, 140), rgb(60, 130, 200)};
    case State::Disabled: return {rgb(26, 34, 44), rgb(22, 28, 36), rgb(46, 60, 76)};
    default: return {rgb(14, 96, 170), rgb(4, 74, 138), rgb(70, 140, 210)};
    }
}

void ground(cairo_t* c, int w, int h) { set(c, kGround); cairo_rectangle(c, 0, 0, w, h); cairo_fill(c); }

// A face with a 1-point border and a top highlight; fills the whole image.
void drawFace(cairo_t* c, int w, int h, const Face& f, double radius) {
    ground(c, w, h);
    // The half-point inset centres the 1-point stroke on the outermost pixels; on whole
    // coordinates it would smear over two rows. The ground drawn before it shows at the rounded
    // corners.
    roundRect(c, 0.5, 0.5, w - 1, h - 1, radius);
    vgrad(c, 0, h, f.top, f.bottom);
    // Keeps the path so that the same outline can be stroked.
    cairo_fill_preserve(c);
    set(c, f.border);
    cairo_set_line_width(c, 1);
    cairo_stroke(c);
}

void glyphColour(cairo_t* c, State s) { set(c, s == State::Disabled ? grey(92) : grey(235)); }

// A filled triangle pointing `dir` (0 up, 1 right, 2 down, 3 left) centred at (x, y).
void triangle(cairo_t* c, double x, double y, double size, int dir) {
    double a = size / 2, b = size / 3.2;
    const double pts[4][6] = {{0, -b, a, b, -a, b}, {b, 0, -b, -a, -b, a}, {0, b, a, -b, -a, -b}, {-b, 0, b, -a, b, a}};
    const double* p = pts[dir];
    cairo_move_to(c, x + p[0], y + p[1]);
    cairo_line_to(c, x + p[2], y + p[3]);
    cairo_line_to(c, x + p[4], y + p[5]);
    cairo_close_path(c);
    cairo_fill(c);
}

// r is the reach from the centre to each line's end, and the round caps add half the line width
// beyond it. The width and cap stay set on the context afterwards.
void cross(cairo_t* c, double x, double y, double r, double lw) {
    cairo_set_line_width(c, lw);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(c, x - r, y - r); cairo_line_to(c, x + r, y + r);
    cairo_move_to(c, x + r, y - r); cairo_line_to(c, x - r, y + r);
    cairo_stroke(c);
}

void pushButton(cairo_t* c, const Art& a) {
    State s = stateOf(a.name);
    bool blue = a.folder.find("Blue") != std::string::npos;
    // A search limited to position 0 is a prefix test, so "unselected_rest" does not match
    // although it contains "selected_".
    bool selected = a.name.rfind("selected_", 0) == 0;
    Face f = blue || selected ? blueFace(s) : greyFace(s);
    // A selected toggle of the grey style gets one muted blue face for rest, hover and pressed,
    // set apart from the stronger blue of the Blue styles.
    if (selected && !blue) f = s == State::Disabled ? blueFace(s) : Face{rgb(38, 82, 128), rgb(28, 64, 104), rgb(80, 130, 190)};
    drawFace(c, a.w, a.h, f, 3);
}

// The coordinates are fixed for the 18 by 18 images that build asks for: the circle and the box
// are both centred on (9, 9). Another size would need new numbers here.
void checkBox(cairo_t* c, const Art& a, bool radio) {
    State s = stateOf(a.name);
    const bool mixed = a.name.rfind("mixed_", 0) == 0;
    // A mixed box counts as on, so it gets the blue face and differs from a checked one by its
    // glyph alone.
    const bool on = mixed || a.name.rfind("on_", 0) == 0;
    Face f = on ? blueFace(s) : greyFace(s);
    // An enabled empty box is darker than a button face and has a much brighter border, 160 at
    // rest against 118, as the outline is all there is to see.
    if (!on && s != State::Disabled) f = {grey(s == State::Hover ? 70 : 54), grey(s == State::Hover ? 56 : 44), grey(s == State::Hover ? 190 : 160)};
    ground(c, a.w, a.h);
    if (radio) cairo_arc(c, 9, 9, 7.5, 0, 2 * M_PI);
    else roundRect(c, 1.5, 1.5, 15, 15, 3);
    vgrad(c, 1, 17, f.top, f.bottom);
    cairo_fill_preserve(c);
    set(c, f.border);
    cairo_set_line_width(c, 1);
    cairo_stroke(c);
    if (!on) return;
    glyphColour(c, s);
    if (radio) {
        cairo_arc(c, 9, 9, 3.5, 0, 2 * M_PI);
        cairo_fill(c);
    } else if (mixed) {   // a dash across the middle
        cairo_set_line_width(c, 2.2);
        cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(c, 5, 9); cairo_line_to(c, 13, 9);
        cairo_stroke(c);
    } else {
        cairo_set_line_width(c, 2.2);
        cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
        // The points assume y growing downwards: the stroke falls to (7.8, 12.2), then rises to
        // the right. render's mirrored context turns the stored pixels over for the check box
        // family, so nothing is adjusted here.
        cairo_move_to(c, 4.8, 9.2); cairo_line_to(c, 7.8, 12.2); cairo_line_to(c, 13.2, 5.6);
        cairo_stroke(c);
    }
}

// Scroll bar parts; `vertical` bars run top to bottom.
void scrollPart(cairo_t* c, const Art& a, bool vertical) {
    State s = stateOf(a.name);
    // The last folder component names the part: "Images/ScrollBar/Vertical/HandleTop" gives
    // "HandleTop".
    const std::string part = a.folder.substr(a.folder.rfind('/') + 1);
    int w = a.w, h = a.h;
    set(c, grey(30)); cairo_rectangle(c, 0, 0, w, h); cairo_fill(c);   // track
    if (part == "Base") return;
    Col knob = s == State::Hover ? grey(128) : s == State::Pressed ? grey(150) : s == State::Disabled ? grey(52) : grey(104);
    if (part == "Up" || part == "Down" || part == "Left" || part == "Right") {
        if (s == State::Hover || s == State::Pressed) {
            set(c, s == State::Hover ? grey(56) : grey(70)); cairo_rectangle(c, 0, 0, w, h); cairo_fill(c);
        }
        glyphColour(c, s);
        // The surrounding test admits just four parts, so the last case is "Left".
        int dir = part == "Up" ? 0 : part == "Right" ? 1 : part == "Down" ? 2 : 3;
        triangle(c, w / 2.0, h / 2.0, 7, dir);
        return;
    }
    // The knob: 2 points in from the bar's sides, rounded at its two ends.
    set(c, knob);
    double r = 5.5;
    if (vertical) {
        // The shape is drawn 11 points longer than the image so that its far end is cut off.
        // HandleTop is 6 high and gets a shape 17 high from row 0, which leaves the rounded top in
        // view; HandleBottom starts at -11 and ends at row 6, showing the rounded bottom. At 15
        // wide the knob is 11 across, so a radius of 5.5 makes a half circle.
        if (part == "HandleTop") { roundRect(c, 2, 0, w - 4, h + r * 2, r); cairo_fill(c); }
        else if (part == "HandleBottom") { roundRect(c, 2, -r * 2, w - 4, h + r * 2, r); cairo_fill(c); }
        else { cairo_rectangle(c, 2, 0, w - 4, h); cairo_fill(c); }
    } else {
        if (part == "HandleLeft") { roundRect(c, 0, 2, w + r * 2, h - 4, r); cairo_fill(c); }
        else if (part == "HandleRight") { roundRect(c, -r * 2, 2, w + r * 2, h - 4, r); cairo_fill(c); }
        else { cairo_rectangle(c, 0, 2, w, h - 4); cairo_fill(c); }
    }
    // The grip (drawn 10 long at the knob's centre; the body is stretched along the knob): three
    // one-point lines across it.
    if (part == "HandleCenter" && s != State::Disabled) {
        set(c, mix(knob, grey(20), 0.45));
        // The lines start at 1, 4 and 7 along the 10-point piece. They are collected into one path
        // and filled together after the loop.
        for (int i = 0; i < 3; ++i) {
            if (vertical) cairo_rectangle(c, 4, 1 + i * 3, w - 8, 1);
            else cairo_rectangle(c, 1 + i * 3, 4, 1, h - 8);
        }
        cairo_fill(c);
    }
}

void sliderPart(cairo_t* c, const Art& a) {
    ground(c, a.w, a.h);
    if (a.name.rfind("channel_", 0) == 0) {   // the groove, 6 high
        // Dark above and lighter below, the reverse of a raised face, so the groove looks sunk.
        vgrad(c, 1, 5, grey(16), grey(60));
        cairo_rectangle(c, 0, 1, a.w, 4);
        cairo_fill(c);
        return;
    }
    State s = stateOf(a.name);
    Face f = greyFace(s);
    if (s == State::Rest) f = {grey(200), grey(150), grey(230)};
    if (s == State::Hover) f = {grey(225), grey(175), grey(245)};
    if (s == State::Pressed) f = {grey(160), grey(190), grey(240)};
    if (s == State::Disabled) f = {grey(70), grey(60), grey(80)};
    cairo_arc(c, 8, 8, 6.5, 0, 2 * M_PI);   // a flat face with a lit upper rim
    set(c, f.bottom);
    cairo_fill_preserve(c);
    set(c, grey(20));
    cairo_set_line_width(c, 1);
    cairo_stroke(c);
    // From 1.1 to 1.9 pi the arc passes through 1.5 pi, which is the top of the circle where y
    // grows downwards.
    cairo_arc(c, 8, 8, 5.5, M_PI * 1.1, M_PI * 1.9);
    set(c, f.top);
    cairo_stroke(c);
}

// The combo box's field, its arrow in the 20 points on the right.
void comboBox(cairo_t* c, const Art& a) {
    State s = stateOf(a.name);
    drawFace(c, a.w, a.h, greyFace(s), 3);
    glyphColour(c, s);
    // Ten points from the right edge is the middle of the 20-column right cap given in build:
    // column 30 of 40.
    triangle(c, a.w - 10, a.h / 2.0 + 0.5, 8, 2);
}

void spinBox(cairo_t* c, const Art& a) {
    State s = stateOf(a.name);
    bool up = a.folder.find("/up") != std::string::npos;
    drawFace(c, a.w, a.h, greyFace(s), 2);
    glyphColour(c, s);
    triangle(c, a.w / 2.0, a.h / 2.0, 7, up ? 0 : 2);
}

// Uses the folder and the height but not the image name, so the left, center and right pieces have
// identical rows and join without a seam.
void titleBar(cairo_t* c, const Art& a) {
    bool active = a.folder.find("Active") != std::string::npos && a.folder.find("Inactive") == std::string::npos;
    // The title's text is light (white, grey 160 when inactive): both stay dark under it.
    vgrad(c, 0, a.h, active ? rgb(58, 62, 70) : grey(38), active ? rgb(40, 43, 50) : grey(28));
    cairo_rectangle(c, 0, 0, a.w, a.h);
    cairo_fill(c);
    set(c, grey(active ? 86 : 60)); cairo_rectangle(c, 0, 0, a.w, 1); cairo_fill(c);
    set(c, grey(18)); cairo_rectangle(c, 0, a.h - 1, a.w, 1); cairo_fill(c);
}

// close (x), small (-), fit (+), close_editing (dot): round buttons on the title bar.
void systemButton(cairo_t* c, const Art& a) {
    State s = stateOf(a.name);
    const std::string kind = a.folder.substr(a.folder.rfind('/') + 1);
    // The image has no alpha, so it carries the active title bar's two colours behind the round
    // button. A change to those colours in titleBar belongs here as well.
    vgrad(c, 0, a.h, rgb(58, 62, 70), rgb(40, 43, 50));
    cairo_rectangle(c, 0, 0, a.w, a.h);
    cairo_fill(c);
    // The colour left over at the end of the chain is the one for "fit".
    Col base = kind == "close" || kind == "close_editing" ? rgb(200, 64, 56) : kind == "small" ? rgb(196, 150, 40) : rgb(64, 160, 72);
    if (s == State::Hover) base = mix(base, grey(255), 0.2);
    if (s == State::Pressed) base = mix(base, grey(0), 0.3);
    if (s == State::Disabled) base = grey(74);
    cairo_arc(c, 8, 8, 6.5, 0, 2 * M_PI);
    set(c, base);
    cairo_fill_preserve(c);
    set(c, mix(base, grey(0), 0.4));
    cairo_set_line_width(c, 1);
    cairo_stroke(c);
    set(c, s == State::Disabled ? grey(110) : grey(20));
    if (kind == "close") cross(c, 8, 8, 2.8, 1.6);
    else if (kind == "close_editing") { cairo_arc(c, 8, 8, 2.5, 0, 2 * M_PI); cairo_fill(c); }
    else {
        cairo_set_line_width(c, 1.6);
        cairo_move_to(c, 4.5, 8); cairo_line_to(c, 11.5, 8);
        // "small" and "fit" share the horizontal bar; the vertical one turns the minus into a
        // plus.
        if (kind == "fit") { cairo_move_to(c, 8, 4.5); cairo_line_to(c, 8, 11.5); }
        cairo_stroke(c);
    }
}

// The table header: a face under the light header text, sort arrows.
void column(cairo_t* c, const Art& a) {
    if (a.name == "up" || a.name == "down") {
        set(c, grey(64)); cairo_rectangle(c, 0, 0, a.w, a.h); cairo_fill(c);
        set(c, grey(220));
        // The arrow images are 9 by 5, and a triangle of size 8 is exactly 5 high, so it spans all
        // their rows.
        triangle(c, a.w / 2.0, a.h / 2.0, 8, a.name == "up" ? 0 : 2);
        return;
    }
    // Lit top, shaded bottom; the face no lighter than grey 44 under the header's grey titles.
    set(c, grey(44)); cairo_rectangle(c, 0, 0, a.w, a.h); cairo_fill(c);
    set(c, grey(66)); cairo_rectangle(c, 0, 0, a.w, 1); cairo_fill(c);
    set(c, grey(36)); cairo_rectangle(c, 0, a.h - 3, a.w, 2); cairo_fill(c);
    set(c, grey(24)); cairo_rectangle(c, 0, a.h - 1, a.w, 1); cairo_fill(c);
    // The dark line on the last column of "right" and the light one on the first column of "left"
    // form a groove where two headers meet. Both stop two rows short of the top and bottom.
    if (a.name == "right") { set(c, grey(34)); cairo_rectangle(c, a.w - 1, 2, 1, a.h - 4); cairo_fill(c); }
    if (a.name == "left") { set(c, grey(90)); cairo_rectangle(c, 0, 2, 1, a.h - 4); cairo_fill(c); }
}

// Tab tags: "Sel"/"UnSel", state N/H/P/D, piece L/R/M.
void tabTag(cairo_t* c, const Art& a) {
    bool sel = a.name.rfind("Sel", 0) == 0;
    // The state letter follows the prefix, at index 3 in "SelNL" and index 5 in "UnSelNL", and the
    // last letter is the piece. The names built in build must keep this layout.
    char st = a.name[sel ? 3 : 5];
    char side = a.name.back();
    Col top = sel ? grey(84) : grey(52), bottom = sel ? grey(64) : grey(40);
    if (st == 'H') { top = mix(top, grey(255), 0.08); bottom = mix(bottom, grey(255), 0.08); }
    if (st == 'P') { top = grey(36); bottom = grey(48); }
    if (st == 'D') { top = grey(30); bottom = grey(26); }
    ground(c, a.w, a.h);
    // Edges that join another piece are pushed outside the image so that no border or rounding
    // shows there. At 64 wide, L runs from 0.5 to 72, R from -8 to 63.5, and M from -8 to 72,
    // which hides both sides.
    double x = side == 'L' ? 0.5 : -8, w = side == 'M' ? a.w + 16 : a.w + 7.5;
    // Six extra points of height push the lower border and corners out of the image, leaving the
    // tag open at the bottom.
    roundRect(c, x, 0.5, w, a.h + 6, 4);
    vgrad(c, 0, a.h, top, bottom);
    cairo_fill_preserve(c);
    set(c, sel ? grey(118) : grey(70));
    cairo_set_line_width(c, 1);
    cairo_stroke(c);
    if (sel && st != 'D') { set(c, rgb(0, 120, 216)); cairo_rectangle(c, 0, 1, a.w, 2); cairo_fill(c); }
}

void tabSmall(cairo_t* c, const Art& a) {
    State s = stateOf(a.name);
    ground(c, a.w, a.h);
    if (s == State::Hover || s == State::Pressed) {
        set(c, s == State::Hover ? grey(70) : grey(90));
        roundRect(c, 0, 0, a.w, a.h, 2);
        cairo_fill(c);
    }
    glyphColour(c, s);
    // The folder tells the close button from the scroll buttons; for those, the name's prefix
    // gives the direction.
    if (a.folder.find("close") != std::string::npos) cross(c, a.w / 2.0, a.h / 2.0, 2.6, 1.5);
    else triangle(c, a.w / 2.0, a.h / 2.0, 7, a.name.rfind("left_", 0) == 0 ? 3 : 1);
}

void disclosure(cairo_t* c, const Art& a) {
    ground(c, a.w, a.h);
    glyphColour(c, stateOf(a.name));
    // Both folders lie under "Folda_Open", so searching for "Open" alone would match the closed
    // one too. "Open/Open" matches just the open state, which points down; the closed one points
    // right.
    triangle(c, a.w / 2.0, a.h / 2.0, 8, a.folder.find("Open/Open") != std::string::npos ? 2 : 1);
}

// Bars: a flat middle under a lit top row and a shaded bottom row.
void progressBar(cairo_t* c, const Art& a) {
    // Only "normal" is the filled part; the three other names are pieces of the empty track.
    const bool fill = a.name == "normal";
    set(c, fill ? rgb(0, 110, 206) : grey(24));
    cairo_rectangle(c, 0, 0, a.w, a.h);
    cairo_fill(c);
    set(c, fill ? rgb(70, 170, 250) : grey(14)); cairo_rectangle(c, 0, 0, a.w, 1); cairo_fill(c);
    set(c, fill ? rgb(0, 80, 160) : grey(64)); cairo_rectangle(c, 0, a.h - 1, a.w, 1); cairo_fill(c);
    set(c, grey(64));
    // The end pieces close the track with a one-column border on their outer side, in the colour
    // of the bottom row.
    if (a.name == "background_left") { cairo_rectangle(c, 0, 0, 1, a.h); cairo_fill(c); }
    if (a.name == "background_right") { cairo_rectangle(c, a.w - 1, 0, 1, a.h); cairo_fill(c); }
}

// spin_1 .. spin_10: ten spokes, the bright one a tenth of a turn further each frame.
void spinner(cairo_t* c, const Art& a) {
    ground(c, a.w, a.h);
    // The digits after "spin_" give a 1-based number, turned into a frame from 0 to 9. std::stoi
    // throws if there are none.
    int frame = std::stoi(a.name.substr(5)) - 1;
    cairo_set_line_width(c, 1.8);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 10; ++i) {
        // Spoke 0 points straight up, and the angles run clockwise where y grows downwards.
        double ang = 2 * M_PI * i / 10 - M_PI / 2;
        // Adding 10 keeps the remainder from going negative. In frame 0, spoke 0 has age 0 and is
        // brightest, while spoke 9, just behind it, has age (0 - 9 + 10) % 10 = 1. The oldest has
        // age 9 and gets the full grey 60.
        int age = (frame - i + 10) % 10;   // 0: the head
        set(c, mix(grey(240), grey(60), age / 9.0));
        cairo_move_to(c, 8.5 + std::cos(ang) * 3.5, 8.5 + std::sin(ang) * 3.5);
        cairo_line_to(c, 8.5 + std::cos(ang) * 7, 8.5 + std::sin(ang) * 7);
        cairo_stroke(c);
    }
}

// Split-view handles: a raised bar with grooves across it near both ends (the middle stays flat).
void handle(cairo_t* c, const Art& a) {
    set(c, grey(84)); cairo_rectangle(c, 0, 0, a.w, a.h); cairo_fill(c);
    // The spelling must equal the name passed in build, or the grooves would be laid out along the
    // wrong axis.
    const bool vertical = a.name == "handle_vartical";
    set(c, grey(40));
    // The offsets suit a bar 20 long and leave 7 to 12 plain, so the body probe at 10 reads the
    // bar's colour and not a groove.
    for (int at : {3, 6, 13, 16}) {
        if (vertical) cairo_rectangle(c, 1, at, a.w - 2, 1);
        else cairo_rectangle(c, at, 1, 1, a.h - 2);
    }
    cairo_fill(c);
}

void resizeGrip(cairo_t* c, const Art& a) {
    ground(c, a.w, a.h);
    cairo_set_line_width(c, 1);
    for (int i = 0; i < 3; ++i) {
        // Each line cuts the lower right corner at a distance d of 4, 8 or 12; in the 14-point
        // image the first runs from (10, 14) to (14, 10).
        double d = 4 + i * 4;
        set(c, grey(120));
        cairo_move_to(c, a.w - d, a.h); cairo_line_to(c, a.w, a.h - d);
        cairo_stroke(c);
    }
}

// The tests search for substrings, so their order matters: "ScrollBar/" must come before "Handle",
// since the scroll bar's parts have folders such as "HandleTop", and "Tab/tag" must come before
// "Tab/". The plural "Buttons/" keeps "RadioButton" and "SystemButton" out of the first case.
void paint(cairo_t* c, const Art& a) {
    const std::string& f = a.folder;
    auto has = [&](const char* s) { return f.find(s) != std::string::npos; };
    if (has("Buttons/")) pushButton(c, a);
    else if (has("CheckBox")) checkBox(c, a, false);
    else if (has("RadioButton")) checkBox(c, a, true);
    else if (has("ScrollBar/")) scrollPart(c, a, has("Vertical"));
    else if (has("Slider")) sliderPart(c, a);
    else if (has("ComboBox")) comboBox(c, a);
    else if (has("SpinBox")) spinBox(c, a);
    else if (has("Titlebar")) titleBar(c, a);
    else if (has("SystemButton")) systemButton(c, a);
    else if (has("Column")) column(c, a);
    else if (has("Tab/tag")) tabTag(c, a);
    else if (has("Tab/")) tabSmall(c, a);
    else if (has("Folda_Open")) disclosure(c, a);
    else if (has("ProgressBar")) progressBar(c, a);
    else if (has("ProgressSpin")) spinner(c, a);
    else if (has("Handle")) handle(c, a);
    else if (a.name == "resize") resizeGrip(c, a);
    else { set(c, grey(38)); cairo_paint(c); }   // the menu's ground
}

// The images the kit shows upside down: those of the families the image library marks flipped
// but the table header's. The frame view draws its grip upright.
bool flippedFamily(const Art& a) {
    if (a.folder.empty()) return false;
    // The list names the families kept upright. A folder that matches none of them is flipped, so
    // a new family comes out flipped unless it is added here.
    for (const char* f : {"Titlebar", "SystemButton", "SpinBox", "Tab/tag", "Menu", "Column"})
        if (a.folder.find(f) != std::string::npos) return false;
    return true;
}

// Draws the image and fills its pixels and probe colours.
void render(Art& a) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.w, a.h);
    cairo_t* c = cairo_create(s);
    a.flipped = flippedFamily(a);
    if (a.flipped) {   // the kit draws these families' images upside down: draw them so
        // The two calls together map y to h - y. They must come before paint so that every drawing
        // function can work as if the image were upright.
        cairo_translate(c, 0, a.h);
        cairo_scale(c, 1, -1);
    }
    paint(c, a);
    cairo_destroy(c);
    // Pending drawing has to reach the memory before the pixels are read directly.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    // cairo may pad its rows, so the stride has to come from the surface and not from the width.
    const int stride = cairo_image_surface_get_stride(s);
    a.px.resize(size_t(a.w) * size_t(a.h));
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            uint32_t v;
            // An RGB24 pixel is a 32-bit word in the host's byte order with red in bits 16 to 23.
            // Copying the whole word lets the shifts below work on any host; the top byte is
            // unused.
            std::memcpy(&v, data + y * stride + x * 4, 4);
            a.px[size_t(y) * size_t(a.w) + size_t(x)] = Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        }
    cairo_surface_destroy(s);
    // At height 26, a flipped image is probed in stored row 26 - 1 - 13 = 12, which appears as row
    // 13 once turned over, the same row as in an upright image.
    const int mid = a.flipped ? a.h - 1 - a.h / 2 : a.h / 2;   // the middle row as shown
    a.body = pixelAt(a, a.w / 2, mid);
    a.cap = pixelAt(a, 0, mid);
    a.slice = pixelAt(a, a.sliceW > 0 ? a.sliceX : a.w / 2, mid);
}

// stateOf searches for these words, so a new state needs an entry here and a case there.
const std::vector<std::string> kStatus{"disabled", "hover", "pressed", "rest"};

// The "Images" list is a tree of dictionaries whose leaves are folders inside the bundle.
struct Node {
    // Used when kids is empty; writeNode ignores it on a node that has children.
    std::string folder;
    std::map<std::string, Node> kids;
};

// Collects rendered images in the order they are added, and writes them all out in one go. Every
// add must come before write, which outputs just what has been collected by then.
class Writer {
public:
    explicit Writer(fs::path root) : root_(std::move(root)) {}

    // Adds one folder's images; returns the folder for the "Images" list.
    std::string add(const std::string& folder, const std::vector<std::string>& names, const std::string& type,
                    int w, int h, int capL = 0, int capR = 0, int sliceW = 0) {
        for (const auto& n : names) {
            Art a;
            a.folder = folder; a.name = n; a.type = type; a.w = w; a.h = h;
            // Centres the slice: a 60-wide button with a 2-wide slice gets sliceX 29, and the
            // 180-wide one gets 89.
            a.capL = capL; a.capR = capR; a.sliceW = sliceW; a.sliceX = (w - sliceW) / 2;
            render(a);
            arts_.push_back(a);
        }
        // Returning the folder lets a call sit directly inside leaf. A folder with images of
        // several sizes takes several calls, and one of the results is enough for the list.
        return folder;
    }

    void write(const Node& images) {
        for (const Art& a : arts_) {
            fs::path dir = a.folder.empty() ? root_ : root_ / a.folder;
            // Creates missing parents too, accepts a folder that already exists, and throws if
            // creation fails.
            fs::create_directories(dir);
            // The type is both the choice of encoder and the file extension exactly as spelled, so
            // "BMP" and "bmp" share an encoder but give different file names.
            std::vector<uint8_t> bytes = a.type == "png" ? png(a) : bmp(a);
            std::ofstream(dir / (a.name + "." + a.type), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        }
        // Opened after the images are written, because the loop above creates the root folder when
        // it is missing.
        std::ofstream plist(root_ / "Images.plist");
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n";
        writeNode(plist, images, 0);
        plist << "</plist>\n";

        std::ofstream m(root_ / "Images.manifest");
        m << "# path\twidth\theight\tbody\tcapL\tcapR\tcap\tsliceX\tsliceW\tslice\tshown\n";
        for (const Art& a : arts_) {
            std::string rel = (a.folder.empty() ? "" : a.folder + "/") + a.name + "." + a.type;
            m << rel << '\t' << a.w << '\t' << a.h << '\t' << hex(a.body) << '\t' << a.capL << '\t' << a.capR
              << '\t' << hex(a.cap) << '\t' << a.sliceX << '\t' << a.sliceW << '\t' << hex(a.slice) << '\t'
              << (a.flipped ? "flipped" : "upright") << '\n';
        }
    }

    size_t count() const { return arts_.size(); }

private:
    static std::string hex(Rgb c) {
        // Six digits and the terminator take 7 of the 8 bytes.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
        return buf;
    }

    // Recurses through the tree: a node without children becomes a string, any other a dictionary
    // in key order, as std::map sorts them. Names go out unescaped, so those in build must stay
    // free of "&" and "<".
    void writeNode(std::ostream& o, const Node& n, int depth) {
        std::string ind(size_t(depth) * 2, ' ');
        if (n.kids.empty()) {
            o << ind << "<string>" << n.folder << "</string>\n";
            return;
        }
        o << ind << "<dict>\n";
        for (const auto& [k, v] : n.kids) {
            o << ind << "  <key>" << k << "</key>\n";
            writeNode(o, v, depth + 1);
        }
        o << ind << "</dict>\n";
    }

    fs::path root_;
    std::vector<Art> arts_;
};

// Combines every prefix with every state, prefix by prefix: "off_" and "on_" give eight names,
// from "off_disabled" to "on_rest".
std::vector<std::string> withStatus(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& p : prefixes)
        for (const auto& s : kStatus) out.push_back(p + s);
    return out;
}

Node leaf(const std::string& folder) { return Node{folder, {}}; }

// Draws every image through w while filling the tree, so each list entry stands beside the call
// that makes its images. Indexing kids creates missing levels on the way.
Node build(Writer& w) {
    Node top;
    const std::string I = "Images/";

    // Push buttons: 3-point caps and a 2-point slice in the middle.
    const std::vector<std::string> styles{"Button", "Button_Toggle", "Button_Blue", "Button_Blue_Toggle"};
    const std::vector<std::pair<std::string, std::pair<int, int>>> sizes{
        {"H26", {60, 26}}, {"H38", {60, 38}}, {"H52", {60, 52}}, {"H26W180", {180, 26}}};
    for (size_t s = 0; s < styles.size(); ++s) {
        // Indexes 1 and 3 are the two toggle styles, so reordering styles means changing this
        // test. Toggles get eight images a size, the others four.
        bool toggle = s == 1 || s == 3;
        for (const auto& [size, wh] : sizes) {
            std::string f = I + "Buttons/" + styles[s] + "/" + size;
            auto names = toggle ? withStatus({"unselected_", "selected_"}) : kStatus;
            top.kids["Buttons"].kids[styles[s]].kids[size] = leaf(w.add(f, names, "BMP", wh.first, wh.second, 3, 3, 2));
        }
    }
    top.kids["CheckBox"] = leaf(w.add(I + "CheckBox", withStatus({"off_", "on_", "mixed_"}), "BMP", 18, 18));
    top.kids["RadioButton"] = leaf(w.add(I + "RadioButton", withStatus({"off_", "on_"}), "BMP", 18, 18));

    // Scroll bars 15 thick; parts' lengths along the bar.
    const std::vector<std::pair<std::string, int>> vparts{{"Base", 15}, {"Down", 15}, {"HandleBottom", 6},
        {"HandleCenter", 10}, {"HandleEnhancing", 8}, {"HandleTop", 6}, {"Up", 15}};
    const std::vector<std::pair<std::string, int>> hparts{{"Base", 15}, {"Right", 15}, {"HandleRight", 6},
        {"HandleCenter", 10}, {"HandleEnhancing", 8}, {"HandleLeft", 6}, {"Left", 15}};
    for (const auto& [p, len] : vparts)
        top.kids["ScrollBar"].kids["Vertical"].kids[p] = leaf(w.add(I + "ScrollBar/Vertical/" + p, kStatus, "bmp", 15, len));
    // The same thickness as the vertical bars, with width and height swapped.
    for (const auto& [p, len] : hparts)
        top.kids["ScrollBar"].kids["Horizontal"].kids[p] = leaf(w.add(I + "ScrollBar/Horizontal/" + p, kStatus, "bmp", len, 15));

    // Thumb and channel differ in size and need separate calls, but they share a folder and so one
    // list entry.
    w.add(I + "Slider", withStatus({"thumb_"}), "bmp", 16, 16);
    top.kids["Slider"] = leaf(w.add(I + "Slider", {"channel_b", "channel_m", "channel_e"}, "bmp", 5, 6));

    // The right cap of 20 columns takes in the whole arrow that comboBox draws.
    top.kids["ComboBox"].kids["H24"] = leaf(w.add(I + "ComboBox/H24", kStatus, "bmp", 40, 24, 3, 20));
    top.kids["ComboBox"].kids["H26"] = leaf(w.add(I + "ComboBox/H26", kStatus, "bmp", 40, 26, 3, 20));
    // Each of the two buttons is half as high as its key says: 12 for H24 and 13 for H26.
    for (const auto& [size, h] : std::vector<std::pair<std::string, int>>{{"H24", 12}, {"H26", 13}})
        for (const std::string p : {"up", "down"})
            top.kids["SpinBox"].kids[size].kids[p] = leaf(w.add(I + "SpinBox/" + size + "/" + p, kStatus, "bmp", 13, h));

    for (const std::string st : {"Inactive", "Active"}) {
        std::string f = I + "Titlebar/" + st;
        // These results are dropped because the center call below returns the same folder for the
        // list.
        w.add(f, {"left"}, "bmp", 8, 27);
        w.add(f, {"right"}, "bmp", 8, 27);
        top.kids["Titlebar"].kids[st] = leaf(w.add(f, {"center"}, "bmp", 4, 27));
    }
    for (const std::string t : {"close", "small", "fit", "close_editing"})
        top.kids["SystemButton"].kids[t] = leaf(w.add(I + "SystemButton/" + t, kStatus, "png", 16, 16));

    w.add(I + "Column", {"center"}, "bmp", 4, 18);
    w.add(I + "Column", {"down", "up"}, "bmp", 9, 5);
    top.kids["Column"] = leaf(w.add(I + "Column", {"left", "right"}, "bmp", 3, 18));

    std::vector<std::string> tags;
    for (const std::string side : {"L", "R", "M"})
        for (const std::string sel : {"Sel", "UnSel"})
            for (const std::string st : {"N", "H", "P", "D"}) tags.push_back(sel + st + side);
    top.kids["Tab"].kids["tag"] = leaf(w.add(I + "Tab/tag", tags, "bmp", 64, 21, 4, 4));
    top.kids["Tab"].kids["close"] = leaf(w.add(I + "Tab/close", kStatus, "bmp", 11, 11));
    top.kids["Tab"].kids["button"] = leaf(w.add(I + "Tab/button", withStatus({"left_", "right_"}), "bmp", 11, 21));

    for (const std::string st : {"Close", "Open"})
        top.kids["Folda_Open"].kids[st] = leaf(w.add(I + "Folda_Open/" + st, kStatus, "bmp", 11, 11));

    w.add(I + "ProgressBar", {"background", "normal"}, "png", 20, 12);
    top.kids["ProgressBar"] = leaf(w.add(I + "ProgressBar", {"background_left", "background_right"}, "png", 3, 12));
    std::vector<std::string> spins;
    // The names count from 1, and spinner subtracts 1 again.
    for (int i = 1; i <= 10; ++i) spins.push_back("spin_" + std::to_string(i));
    top.kids["ProgressSpin"] = leaf(w.add(I + "ProgressSpin", spins, "png", 17, 17));
    w.add(I + "Handle", {"handle_vartical"}, "bmp", 7, 20);
    top.kids["Handle"] = leaf(w.add(I + "Handle", {"handle_level"}, "bmp", 20, 7));
    top.kids["Menu"] = leaf(w.add(I + "Menu", {"MenuBg"}, "png", 32, 32));

    // The frame view's resize grip lies at the top of the resources.
    w.add("", {"resize"}, "png", 14, 14);
    return top;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << "usage: gkartwork RESOURCES_DIR\n"
                     "Writes the control kit's generated artwork, the \"Images\" list (Images.plist) and\n"
                     "Images.manifest (path, size, slices, probe colours of every file) into RESOURCES_DIR.\n";
        // Asking for help succeeds with 0, while a wrong number of arguments returns 2, distinct
        // from the 1 of a failed run.
        return argc == 2 ? 0 : 2;
    }
    try {
        Writer w{fs::path(argv[1])};
        // Rendering finishes before anything is written, so an exception thrown while drawing
        // leaves the target folder untouched.
        Node images = build(w);
        w.write(images);
        std::cout << "gkartwork: " << w.count() << " images in " << argv[1] << "\n";
    } catch (const std::exception& e) {
        std::cerr << "gkartwork: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
