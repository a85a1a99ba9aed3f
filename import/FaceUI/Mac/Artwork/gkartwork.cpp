// gkartwork: writes the control kit's artwork into a framework's Resources folder: every image
// the kit's image library names (BMP and PNG, flat colours), the "Images" list that maps control
// names to their folders, the frame view's grip "resize", and a manifest of what it wrote.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// One image: a flat body colour; caps (left and right columns) and a centre slice marked in
// colours of their own so that a wrong slice shows.
struct Art {
    std::string folder;   // "Images/Buttons/Button/H26"
    std::string name;     // "rest"
    std::string type;     // "BMP", "bmp" or "png" (lookups are case-sensitive)
    int w = 0, h = 0;
    int capL = 0, capR = 0;
    int sliceX = 0, sliceW = 0;
    Rgb body{}, cap{}, slice{};
};

std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
void put(std::vector<uint8_t>& out, const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }

Rgb pixelAt(const Art& a, int x) {
    if (x < a.capL || x >= a.w - a.capR) return a.cap;
    if (a.sliceW > 0 && x >= a.sliceX && x < a.sliceX + a.sliceW) return a.slice;
    return a.body;
}

std::vector<uint8_t> bmp(const Art& a) {
    const uint32_t stride = (uint32_t(a.w) * 3 + 3) & ~3u;
    const uint32_t size = stride * uint32_t(a.h);
    std::vector<uint8_t> out{'B', 'M'};
    put(out, le32(54 + size)); put(out, le32(0)); put(out, le32(54));
    put(out, le32(40)); put(out, le32(uint32_t(a.w))); put(out, le32(uint32_t(a.h)));
    put(out, le16(1)); put(out, le16(24)); put(out, le32(0)); put(out, le32(size));
    put(out, le32(0)); put(out, le32(0));   // no resolution: 72 dpi, a point a pixel
    put(out, le32(0)); put(out, le32(0));
    for (int y = 0; y < a.h; ++y) {
        uint32_t n = 0;
        for (int x = 0; x < a.w; ++x, n += 3) {
            Rgb p = pixelAt(a, x);
            out.push_back(p.b); out.push_back(p.g); out.push_back(p.r);
        }
        for (; n < stride; ++n) out.push_back(0);
    }
    return out;
}

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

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
        raw.push_back(0);
        for (int x = 0; x < a.w; ++x) {
            Rgb p = pixelAt(a, x);
            raw.push_back(p.r); raw.push_back(p.g); raw.push_back(p.b);
        }
    }
    std::vector<uint8_t> z{0x78, 0x01};
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - off);
        z.push_back(off + n >= raw.size() ? 1 : 0);
        put(z, le16(uint16_t(n))); put(z, le16(uint16_t(~n)));
        z.insert(z.end(), raw.begin() + long(off), raw.begin() + long(off + n));
        if (n == 0) break;
    }
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t c : raw) { s1 = (s1 + c) % 65521; s2 = (s2 + s1) % 65521; }
    put(z, be32((s2 << 16) | s1));

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put(ihdr, be32(uint32_t(a.w))); put(ihdr, be32(uint32_t(a.h)));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// Distinct, mid-bright colours, none of them grey, so that no theme colour is mistaken for one.
class Palette {
public:
    Rgb next() {
        for (;;) {
            ++n_;
            Rgb c{uint8_t(48 + (n_ * 67) % 192), uint8_t(48 + (n_ * 137) % 192), uint8_t(48 + (n_ * 29 + 90) % 192)};
            if (std::abs(c.r - c.g) < 24 && std::abs(c.g - c.b) < 24) continue;
            if (used_.insert(c).second) return c;
        }
    }
private:
    unsigned n_ = 0;
    std::set<Rgb> used_;
};

Rgb darker(Rgb c) { return {uint8_t(c.r / 5), uint8_t(c.g / 5), uint8_t(c.b / 5)}; }
// The stretched face under a control's title: dark enough for the theme's light title text.
Rgb face(Rgb c) { return {uint8_t(c.r / 2), uint8_t(c.g / 2), uint8_t(c.b / 2)}; }

const std::vector<std::string> kStatus{"disabled", "hover", "pressed", "rest"};

// The "Images" list is a tree of dictionaries whose leaves are folders inside the bundle.
struct Node {
    std::string folder;
    std::map<std::string, Node> kids;
};

class Writer {
public:
    explicit Writer(fs::path root) : root_(std::move(root)) {}

    // Adds one folder's images; returns the folder for the "Images" list.
    std::string add(const std::string& folder, const std::vector<std::string>& names, const std::string& type,
                    int w, int h, int capL = 0, int capR = 0, int sliceW = 0) {
        for (const auto& n : names) {
            Art a;
            a.folder = folder; a.name = n; a.type = type; a.w = w; a.h = h;
            a.capL = capL; a.capR = capR; a.sliceW = sliceW; a.sliceX = (w - sliceW) / 2;
            a.body = palette_.next(); a.cap = darker(a.body); a.slice = face(a.body);
            arts_.push_back(a);
        }
        return folder;
    }

    void write(const Node& images) {
        for (const Art& a : arts_) {
            fs::path dir = a.folder.empty() ? root_ : root_ / a.folder;
            fs::create_directories(dir);
            std::vector<uint8_t> bytes = a.type == "png" ? png(a) : bmp(a);
            std::ofstream(dir / (a.name + "." + a.type), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        }
        std::ofstream plist(root_ / "Images.plist");
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n";
        writeNode(plist, images, 0);
        plist << "</plist>\n";

        std::ofstream m(root_ / "Images.manifest");
        m << "# path\twidth\theight\tbody\tcapL\tcapR\tcap\tsliceX\tsliceW\tslice\n";
        for (const Art& a : arts_) {
            std::string rel = (a.folder.empty() ? "" : a.folder + "/") + a.name + "." + a.type;
            m << rel << '\t' << a.w << '\t' << a.h << '\t' << hex(a.body) << '\t' << a.capL << '\t' << a.capR
              << '\t' << hex(a.cap) << '\t' << a.sliceX << '\t' << a.sliceW << '\t' << hex(a.slice) << '\n';
        }
    }

    size_t count() const { return arts_.size(); }

private:
    static std::string hex(Rgb c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
        return buf;
    }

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
    Palette palette_;
    std::vector<Art> arts_;
};

std::vector<std::string> withStatus(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& p : prefixes)
        for (const auto& s : kStatus) out.push_back(p + s);
    return out;
}

Node leaf(const std::string& folder) { return Node{folder, {}}; }

Node build(Writer& w) {
    Node top;
    const std::string I = "Images/";

    // Push buttons: 3-point caps and a 2-point slice in the middle.
    const std::vector<std::string> styles{"Button", "Button_Toggle", "Button_Blue", "Button_Blue_Toggle"};
    const std::vector<std::pair<std::string, std::pair<int, int>>> sizes{
        {"H26", {60, 26}}, {"H38", {60, 38}}, {"H52", {60, 52}}, {"H26W180", {180, 26}}};
    for (size_t s = 0; s < styles.size(); ++s) {
        bool toggle = s == 1 || s == 3;
        for (const auto& [size, wh] : sizes) {
            std::string f = I + "Buttons/" + styles[s] + "/" + size;
            auto names = toggle ? withStatus({"unselected_", "selected_"}) : kStatus;
            top.kids["Buttons"].kids[styles[s]].kids[size] = leaf(w.add(f, names, "BMP", wh.first, wh.second, 3, 3, 2));
        }
    }
    top.kids["CheckBox"] = leaf(w.add(I + "CheckBox", withStatus({"off_", "on_"}), "BMP", 18, 18));
    top.kids["RadioButton"] = leaf(w.add(I + "RadioButton", withStatus({"off_", "on_"}), "BMP", 18, 18));

    // Scroll bars 15 thick; parts' lengths along the bar.
    const std::vector<std::pair<std::string, int>> vparts{{"Base", 15}, {"Down", 15}, {"HandleBottom", 6},
        {"HandleCenter", 4}, {"HandleEnhancing", 8}, {"HandleTop", 6}, {"Up", 15}};
    const std::vector<std::pair<std::string, int>> hparts{{"Base", 15}, {"Right", 15}, {"HandleRight", 6},
        {"HandleCenter", 4}, {"HandleEnhancing", 8}, {"HandleLeft", 6}, {"Left", 15}};
    for (const auto& [p, len] : vparts)
        top.kids["ScrollBar"].kids["Vertical"].kids[p] = leaf(w.add(I + "ScrollBar/Vertical/" + p, kStatus, "bmp", 15, len));
    for (const auto& [p, len] : hparts)
        top.kids["ScrollBar"].kids["Horizontal"].kids[p] = leaf(w.add(I + "ScrollBar/Horizontal/" + p, kStatus, "bmp", len, 15));

    w.add(I + "Slider", withStatus({"thumb_"}), "bmp", 16, 16);
    top.kids["Slider"] = leaf(w.add(I + "Slider", {"channel_b", "channel_m", "channel_e"}, "bmp", 5, 6));

    top.kids["ComboBox"].kids["H24"] = leaf(w.add(I + "ComboBox/H24", kStatus, "bmp", 40, 24, 3, 20));
    top.kids["ComboBox"].kids["H26"] = leaf(w.add(I + "ComboBox/H26", kStatus, "bmp", 40, 26, 3, 20));
    for (const auto& [size, h] : std::vector<std::pair<std::string, int>>{{"H24", 12}, {"H26", 13}})
        for (const std::string p : {"up", "down"})
            top.kids["SpinBox"].kids[size].kids[p] = leaf(w.add(I + "SpinBox/" + size + "/" + p, kStatus, "bmp", 13, h));

    for (const std::string st : {"Inactive", "Active"}) {
        std::string f = I + "Titlebar/" + st;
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
                     "Images.manifest (path, size, colours of every file) into RESOURCES_DIR.\n";
        return argc == 2 ? 0 : 2;
    }
    try {
        Writer w{fs::path(argv[1])};
        Node images = build(w);
        w.write(images);
        std::cout << "gkartwork: " << w.count() << " images in " << argv[1] << "\n";
    } catch (const std::exception& e) {
        std::cerr << "gkartwork: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
