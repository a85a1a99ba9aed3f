#!/usr/bin/env python3
"""Every virtual file of the sample card, written out by `qxmxf cat` and checked by real readers
(ffprobe, ffmpeg, mediainfo) against what qxcard recorded (its manifest and the raw recording).

usage: real_readers.py QXCARD QXMXF
"""
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

QXCARD, QXMXF = sys.argv[1], sys.argv[2]
NOMINAL = [24, 24, 25, 30, 30, 48, 48, 50, 60, 60, 90, 100, 120, 0, 180, 0, 240]
NTSC = [1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1]
OP1A_PREFIX = "060e2b34.04010101.0d010201.0101"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def read_quietly(name, what, args):
    """Runs a reader at -v error on the virtual file: any message it prints is a fault of the file."""
    r = run(args)
    check(not r.stderr.strip(), "%s: %s says: %s" % (name, what, r.stderr.decode(errors="replace")[:300]))
    return r


def edit_rate(rate_type):
    n = NOMINAL[rate_type]
    return (n * 1000, 1001) if NTSC[rate_type] else (n, 1)


def ratio_text(num, den):
    from math import gcd
    g = gcd(num, den)
    return "%d/%d" % (num // g, den // g)


def check_ranges(card, entry, whole, layout):
    name = entry["mxf"]
    size = len(whole)
    hb = layout["headerLength"]
    bf = hb + layout["bodyLength"]
    rnd = random.Random(size)
    ranges = [(0, 1), (hb - 100, 65536), (hb - 1, 2), (bf - 5000, 10000), (bf - 1, 1), (bf, 1),
              (size - 10, 10), (size - 10, 100), (0, size), (size, 10), (size + 5, 1)]
    ranges += [(rnd.randrange(size), rnd.randrange(1, 3 << 20)) for _ in range(8)]
    for off, length in ranges:
        off = max(off, 0)
        r = run([QXMXF, "cat", card, name, str(off), str(length)])
        check(r.returncode == 0, "%s: cat %d %d exits %d" % (name, off, length, r.returncode))
        check(r.stdout == whole[off:off + length], "%s: cat %d %d differs from the whole file" % (name, off, length))


def check_readers(path, entry, manifest, raw):
    name = entry["mxf"]
    frames = manifest["frameNum"]
    units = [f for f in manifest["frames"] if f["editUnit"] >= 0]  # raw frames before them are not shown
    check(len(units) == frames, "%s: manifest has %d edit units" % (name, len(units)))
    num, den = edit_rate(manifest["rateType"])
    p = read_quietly(name, "ffprobe",
                     ["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format", "-of", "json", path])
    check(p.returncode == 0, "%s: ffprobe exits %d" % (name, p.returncode))
    info = json.loads(p.stdout or b"{}")
    fmt = info.get("format", {})
    tags = fmt.get("tags", {})
    streams = info.get("streams", [])
    check(fmt.get("format_name") == "mxf", "%s: format %s" % (name, fmt.get("format_name")))
    check(tags.get("operational_pattern_ul", "").startswith(OP1A_PREFIX),
          "%s: operational pattern %s" % (name, tags.get("operational_pattern_ul")))
    check(units and tags.get("timecode") == units[0]["tc1"],
          "%s: timecode %s, recorded %s" % (name, tags.get("timecode"), units and units[0]["tc1"]))
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    check(len(video) == 1, "%s: %d video streams" % (name, len(video)))
    if video:
        v = video[0]
        check(v.get("r_frame_rate") == ratio_text(num, den), "%s: edit rate %s" % (name, v.get("r_frame_rate")))
        check(v.get("width", 0) > 0 and v.get("height", 0) > 0,
              "%s: picture size %sx%s" % (name, v.get("width"), v.get("height")))
        check(int(v.get("duration_ts", -1)) == frames, "%s: %s frames, recorded %d" % (name, v.get("duration_ts"), frames))
    counted = [int(s["nb_read_packets"]) for s in streams if s.get("nb_read_packets")]
    check(counted and all(c == frames for c in counted), "%s: packets per stream %s" % (name, counted))
    channels = manifest["channels"]
    check(len(audio) == channels, "%s: %d audio streams, %d channels" % (name, len(audio), channels))
    for a in audio:
        check(a.get("codec_name") == "pcm_s24le" and a.get("sample_rate") == "48000" and a.get("channels") == 1
              and a.get("bits_per_raw_sample") == "24", "%s: audio stream %s" % (name, a))

    m = run(["mediainfo", "--Output=JSON", path])
    tracks = json.loads(m.stdout or b"{}").get("media", {}).get("track", [])
    general = tracks[0] if tracks else {}
    check(general.get("Format_Profile") == "OP-1a", "%s: MediaInfo profile %s" % (name, general.get("Format_Profile")))
    check(general.get("Format_Settings") == "Closed / Complete",
          "%s: MediaInfo header %s" % (name, general.get("Format_Settings")))
    wraps = [t.get("Format_Settings_Wrapping", "") for t in tracks if t.get("@type") in ("Video", "Audio")]
    check(wraps and all(w.startswith("Frame") for w in wraps), "%s: MediaInfo wrapping %s" % (name, wraps))

    # The picture descriptor's values are ones a reader knows: at warning level ffmpeg says nothing
    # about them (a colour range that fits no depth was warned about on every SStP file).
    w = run(["ffprobe", "-v", "warning", "-show_streams", "-of", "json", path])
    said = [l for l in w.stderr.decode(errors="replace").splitlines() if "color" in l.lower() or "colour" in l.lower()]
    check(not said, "%s: ffprobe warns about the picture: %s" % (name, said[:2]))

    # Every stream demuxed (no decoder knows the raw pictures): the muxer needs each stream's descriptor.
    c = read_quietly(name, "ffmpeg", ["ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "null", "-"])
    check(c.returncode == 0, "%s: ffmpeg copying every stream exits %d" % (name, c.returncode))

    # The sound: each channel's samples, edit unit after edit unit, as qxcard recorded them.
    stride = manifest["audio"]["channelStride"]
    for c in range(len(audio)):
        d = read_quietly(name, "ffmpeg channel %d" % c,
                         ["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:%d" % c, "-f", "s24le", "-"])
        want = b"".join(raw[f["audioOffset"] + c * stride:f["audioOffset"] + c * stride + f["audioBytes"]]
                        for f in units)
        check(d.returncode == 0 and d.stdout == want,
              "%s: channel %d decodes to %d bytes, recorded %d (equal %s)" % (name, c, len(d.stdout), len(want),
                                                                             d.stdout == want))

    if manifest["codec"] == 1 and manifest.get("pictures") == "mpeg4":
        check(video and video[0].get("codec_name") == "mpeg4", "%s: video codec %s" % (name, video and video[0].get("codec_name")))
        got = run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-map", "0:v", "-f", "framemd5", "-"])
        check(got.returncode == 0 and not got.stderr.strip(),
              "%s: ffmpeg decode: %s" % (name, got.stderr.decode(errors="replace")[:300]))
        with tempfile.NamedTemporaryFile(suffix=".m4v") as es:
            for f in units:
                o = f["pictureKlvOffset"] + 20  # 16-byte key, 4-byte length
                es.write(raw[o:o + f["pictureCodedBytes"]])
            es.flush()
            ref = run(["ffmpeg", "-v", "error", "-f", "m4v", "-i", es.name, "-f", "framemd5", "-"])
        md5 = lambda out: [l.split(",")[-1].strip() for l in out.decode().splitlines() if l and not l.startswith("#")]
        check(len(md5(got.stdout)) == frames and md5(got.stdout) == md5(ref.stdout),
              "%s: decoded pictures %d, recorded %d, equal %s" % (name, len(md5(got.stdout)), len(md5(ref.stdout)),
                                                                 md5(got.stdout) == md5(ref.stdout)))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["QX_ROOT"] = os.path.join(tmp, "root")
        os.makedirs(os.environ["QX_ROOT"])
        kinds = set()
        # The sample card, and a card with the kinds it lacks.
        extra = ["--clip", "name=C001,codec=qxraw2,bitrate=lite,frames=4,channels=2",
                 "--clip", "name=C002,codec=sstp,fps=25,scan=i,frames=6,channels=8,excluded=2,tc=10:00:00:00"]
        for n, args in enumerate([[], extra]):
            card = os.path.join(tmp, "card%d" % n)
            r = run([QXCARD, "make", card, "--manifest"] + args)
            if r.returncode != 0:
                print(r.stderr.decode())
                return 1
            check_card(tmp, card, kinds)
        print("clip kinds (codec, dimension):", sorted(kinds))
    print("%d failures" % len(failures))
    return 1 if failures else 0


def check_card(tmp, card, kinds):
        index = json.load(open(os.path.join(card, "manifest", "index.json")))
        for entry in index:
            name = entry["mxf"]
            manifest = json.load(open(os.path.join(card, entry["manifest"])))
            kinds.add((manifest["codec"], manifest["dimension"]))
            raw = open(os.path.join(card, "files", entry["raw"].lstrip("/")), "rb").read()
            s = run([QXMXF, "size", card, name])
            size = int(s.stdout.decode().strip() or -1)
            whole = run([QXMXF, "cat", card, name]).stdout
            check(size == entry["fileSize"] == len(whole),
                  "%s: size %d, cat %d, recorded %d" % (name, size, len(whole), entry["fileSize"]))
            print("%s: %d bytes, codec %d, %d frames" % (name, len(whole), manifest["codec"], manifest["frameNum"]),
                  flush=True)
            check_ranges(card, entry, whole, manifest["layout"])
            path = os.path.join(tmp, "v.mxf")
            open(path, "wb").write(whole)
            check_readers(path, entry, manifest, raw)


sys.exit(main())
