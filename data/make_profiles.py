#!/usr/bin/env python3
"""Writes the built-in profile catalogue (app/ProfileCatalogue.xml), the profile documents it names
(data/install/profiles_trx/*.xml) and the shipped recent.xml.

Every choice list holds only encoder names, muxer names, sizes and rates that Debian's FFmpeg 5.1
accepts together with the other lists' defaults (scripts/profile_sweep.sh checks each choice).
Run from the repository root: python3 data/make_profiles.py
"""
import os
from xml.sax.saxutils import quoteattr

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "data", "install", "profiles_trx")
CATALOGUE = os.path.join(ROOT, "app", "ProfileCatalogue.xml")

LABELS = {
    "128x96": "sqcif", "176x144": "qcif", "160x120": "qqvga", "320x240": "qvga", "352x240": "sif",
    "352x288": "cif", "640x480": "vga", "704x576": "4cif", "720x480": "ntsc", "720x576": "pal",
    "800x600": "svga", "1024x768": "xga", "1280x720": "hd720", "1920x1080": "hd1080",
    "480x320": "hvga", "800x480": "wvga", "854x480": "fwvga", "640x360": "nhd", "480x272": "psp",
    "368x208": "psp mini", "400x240": "wqvga", "1280x1024": "sxga", "1440x1080": "hdv",
    "960x540": "qhd", "220x176": "qcif+",
}


def size(s):
    return f"{s} - {LABELS[s]}" if s in LABELS else s


AUTO_SIZE = "Auto - Original"
RATES_GENERAL = ["Auto", "15", "24000/1001", "24", "25", "30000/1001", "30"]
RATES_MPEG = ["Auto", "24000/1001", "24", "25", "30000/1001", "30"]
ASPECTS = ["Auto", "4:3", "16:9"]
CHANNELS = ["1 - Mono", "2 - Stereo"]
VOLUMES = ["50", "75", "100", "125", "150", "200"]

# Audio codecs: (sample rates, bitrates) that each encoder takes at every listed combination.
AUDIO = {
    "aac": (["22050", "24000", "32000", "44100", "48000"], ["32", "48", "64", "96", "128", "160", "192"]),
    "aac_low": (["8000", "11025", "16000", "22050", "24000", "32000", "44100"], ["16", "24", "32", "48", "64", "96"]),
    "libmp3lame": (["22050", "32000", "44100", "48000"], ["64", "96", "128", "160", "192", "256", "320"]),
    "mp2": (["32000", "44100", "48000"], ["64", "96", "128", "160", "192", "224", "256", "320", "384"]),
    "ac3": (["32000", "44100", "48000"], ["96", "128", "160", "192", "224", "256", "320", "384", "448"]),
    "wmav2": (["22050", "32000", "44100", "48000"], ["48", "64", "96", "128", "160", "192"]),
    "libvorbis": (["22050", "32000", "44100", "48000"], ["64", "96", "128", "160", "192", "256"]),
    "flash_mp3": (["11025", "22050", "44100"], ["32", "48", "64", "96", "128", "160"]),
    "pcm": (["8000", "11025", "22050", "32000", "44100", "48000"], ["Auto"]),
    "pcm_hq": (["44100", "48000", "88200", "96000"], ["Auto"]),
}

# The sample rates of the encoders that list theirs (ffmpeg -h encoder=NAME).
SUPPORTED_RATES = {
    "ac3": ["32000", "44100", "48000"],
    "mp2": ["16000", "22050", "24000", "32000", "44100", "48000"],
    "libmp3lame": ["8000", "11025", "12000", "16000", "22050", "24000", "32000", "44100", "48000"],
}


def choice(cands, default):
    assert default in cands, (cands, default)
    return (",".join(cands), default)


def profile_doc(ext, fmt, target="", vsize=None, vbr=None, vrate=None, vaspect=None, vcodec=None,
                ach=None, abr=None, arate=None, avol=None, acodec=None, disable=False, norm="Auto"):
    """Builds one profile document's text. Every choice is a (candidates, default) pair."""
    vsize = vsize or choice([AUTO_SIZE], AUTO_SIZE)
    vbr = vbr or choice(["Auto"], "Auto")
    vrate = vrate or choice(["Auto"], "Auto")
    vaspect = vaspect or choice(ASPECTS, "Auto")
    vcodec = vcodec or choice([""], "")
    ach = ach or choice(CHANNELS, "2 - Stereo")
    avol = avol or choice(VOLUMES, "100")
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<Profile>", "  <Main>",
             f"    <extensionname Value={quoteattr(ext)} />", f"    <fileformat Value={quoteattr(fmt)} />",
             f"    <targetprofile Value={quoteattr(target)} />", "  </Main>", "  <Parameter>"]
    for name, (cands, default) in [("videosize", vsize), ("videobitrate", vbr), ("videoframerate", vrate),
                                   ("videoaspectratio", vaspect), ("videocodec", vcodec), ("audiochannel", ach),
                                   ("audiobitrate", abr), ("audiosamplerate", arate), ("audiovolume", avol),
                                   ("audiocodec", acodec)]:
        lines.append(f"    <{name} CandidatesValue={quoteattr(cands)} DefaultValue={quoteattr(default)} />")
    lines.append(f'    <disablevideo DefaultValue="{"true" if disable else "false"}" />')
    lines.append(f'    <normtype CandidatesValue="Auto,PAL,NTSC" DefaultValue="{norm}" />')
    lines += ["  </Parameter>", "</Profile>", ""]
    return "\n".join(lines)


def audio(codecs, kind=None, rate="44100", br="128", ch="2 - Stereo", channels=CHANNELS):
    """Audio choices: the codec list (first is the default) and the rate/bitrate lists of kind."""
    rates, brs = AUDIO[kind or codecs[0]]
    # Every codec of the list must take every rate of the list.
    for codec in codecs:
        if codec in SUPPORTED_RATES:
            rates = [r for r in rates if r in SUPPORTED_RATES[codec]]
    if brs == ["Auto"]:
        br = "Auto"
    return dict(acodec=choice(codecs, codecs[0]), arate=choice(rates, rate), abr=choice(brs, br),
                ach=choice(channels, ch))


def video(codecs, sizes, default_size, brs, default_br, rates=RATES_GENERAL, default_rate="Auto", aspect="Auto"):
    return dict(vcodec=choice(codecs, codecs[0]), vsize=choice([size(s) if s != AUTO_SIZE else s for s in sizes],
                                                                 size(default_size) if default_size != AUTO_SIZE else AUTO_SIZE),
                vbr=choice(brs, default_br), vrate=choice(rates, default_rate), vaspect=choice(ASPECTS, aspect))


GENERAL_SIZES = [AUTO_SIZE, "176x144", "320x240", "352x288", "480x320", "640x360", "640x480", "720x480",
                 "720x576", "800x600", "1024x768", "1280x720"]
HD_SIZES = ["1280x720", "1440x1080", "1920x1080"]
SD_BR = ["Auto", "256", "384", "512", "768", "1024", "1500", "2000", "3000"]
HD_BR = ["4000", "6000", "8000", "10000", "12000", "15000"]
MOBILE_BR = ["128", "192", "256", "384", "512", "768"]


def sd(codecs, sizes=GENERAL_SIZES, default_size=AUTO_SIZE, br="1024", rates=RATES_GENERAL, rate="Auto"):
    return video(codecs, sizes, default_size, SD_BR, br, rates, rate)


def hd(codecs, br="8000", rates=RATES_GENERAL, rate="Auto"):
    return video(codecs, HD_SIZES, "1280x720", HD_BR, br, rates, rate)


def device(codecs, sizes, default_size, br="768", brs=MOBILE_BR + ["1024", "1500", "2000"], rate="Auto",
           rates=RATES_GENERAL):
    return video(codecs, sizes, default_size, brs, br, rates, rate)


def audio_only(ext, fmt, **a):
    return profile_doc(ext, fmt, disable=True, **a)


P = {}  # file name -> document text

# General video
P["wmv"] = profile_doc("wmv", "asf", **sd(["wmv2", "wmv1", "msmpeg4"]), **audio(["wmav2"]))
P["asf"] = profile_doc("asf", "asf", **sd(["msmpeg4", "wmv2", "wmv1"]), **audio(["wmav2"]))
P["avi"] = profile_doc("avi", "avi", **sd(["mpeg4", "msmpeg4", "libxvid", "mjpeg"]),
                       **audio(["libmp3lame", "mp2", "ac3"], "libmp3lame"))
P["divx"] = profile_doc("avi", "avi", **sd(["mpeg4", "msmpeg4"]), **audio(["libmp3lame", "ac3"], "libmp3lame"))
P["xvid"] = profile_doc("avi", "avi", **sd(["libxvid", "mpeg4"]), **audio(["libmp3lame", "ac3"], "libmp3lame"))
MPEG1_SIZES = ["320x240", "352x240", "352x288", "640x480"]
P["mpeg1"] = profile_doc("mpg,mpeg", "mpeg", **sd(["mpeg1video"], MPEG1_SIZES, "352x288", "1024", RATES_MPEG, "25"),
                         **audio(["mp2"], rate="44100", br="224"))
MPEG2_SIZES = ["352x288", "480x480", "640x480", "720x480", "720x576", "1280x720"]
P["mpeg2"] = profile_doc("mpg,mpeg", "mpeg", **sd(["mpeg2video"], MPEG2_SIZES, "720x576", "3000", RATES_MPEG, "25"),
                         **audio(["mp2", "ac3"], "mp2", rate="48000", br="224"))
P["mp4"] = profile_doc("mp4", "mp4", **sd(["mpeg4", "libx264"]), **audio(["aac", "libmp3lame", "ac3"], "aac"))
P["mkv"] = profile_doc("mkv", "matroska", **sd(["libx264", "mpeg4"]),
                       **audio(["aac", "libvorbis", "ac3", "libmp3lame"], "aac"))
P["mov"] = profile_doc("mov", "mov", **sd(["mpeg4", "libx264", "mjpeg"]), **audio(["aac", "ac3"], "aac"))
P["m4v"] = profile_doc("m4v", "mp4", **sd(["mpeg4", "libx264"]), **audio(["aac"]))
RM_SIZES = ["176x144", "320x240", "352x288", "640x480"]
# RealMedia stores whole frame rates only.
P["rm"] = profile_doc("rm", "rm", **sd(["rv20", "rv10"], RM_SIZES, "320x240", "512", ["Auto", "15", "24", "25", "30"]),
                      **audio(["ac3"], rate="44100", br="128"))
P["dv"] = profile_doc("dv", "dv", vcodec=choice(["dvvideo"], "dvvideo"), vsize=choice([size("720x576")], size("720x576")),
                      vbr=choice(["Auto"], "Auto"), vrate=choice(["25"], "25"), vaspect=choice(ASPECTS, "4:3"),
                      acodec=choice(["pcm_s16le"], "pcm_s16le"), arate=choice(["48000"], "48000"),
                      abr=choice(["Auto"], "Auto"), ach=choice(["2 - Stereo"], "2 - Stereo"), norm="PAL")
P["mp4h264"] = profile_doc("mp4", "mp4", **sd(["libx264"]), **audio(["aac"]))

# General audio
P["mp3"] = audio_only("mp3", "mp3", **audio(["libmp3lame"], rate="44100", br="128"))
P["wma"] = audio_only("wma", "asf", **audio(["wmav2"], rate="44100", br="128"))
P["wav"] = audio_only("wav", "wav", **audio(["pcm_s16le", "pcm_u8"], "pcm"))
P["aac"] = audio_only("aac", "adts", **audio(["aac"], rate="44100", br="128"))
P["ac3"] = audio_only("ac3", "ac3", **audio(["ac3"], rate="48000", br="192"))
P["aiff"] = audio_only("aiff,aif", "aiff", **audio(["pcm_s16be"], "pcm"))
P["m4a"] = audio_only("m4a", "ipod", **audio(["aac"], rate="44100", br="128"))
P["mp2"] = audio_only("mp2", "mp2", **audio(["mp2"], rate="44100", br="192"))
P["ogg"] = audio_only("ogg", "ogg", **audio(["libvorbis"], rate="44100", br="128"))
P["au"] = audio_only("au", "au", **audio(["pcm_s16be", "pcm_mulaw"], "pcm"))

# HD video
P["hd_divx"] = profile_doc("avi", "avi", **hd(["mpeg4", "msmpeg4"]), **audio(["libmp3lame", "ac3"], "libmp3lame", br="192"))
P["hd_xvid"] = profile_doc("avi", "avi", **hd(["libxvid", "mpeg4"]), **audio(["libmp3lame", "ac3"], "libmp3lame", br="192"))
P["hd_asf"] = profile_doc("asf", "asf", **hd(["wmv2", "msmpeg4"]), **audio(["wmav2"], br="192"))
P["hd_avi"] = profile_doc("avi", "avi", **hd(["mpeg4", "libxvid", "msmpeg4"]), **audio(["ac3", "libmp3lame"], "ac3", rate="48000", br="192"))
P["hd_mp4"] = profile_doc("mp4", "mp4", **hd(["mpeg4"]), **audio(["aac", "ac3"], "aac", rate="48000", br="160"))
P["hd_mp4h264"] = profile_doc("mp4", "mp4", **hd(["libx264"]), **audio(["aac", "ac3"], "aac", rate="48000", br="160"))
P["hd_mov"] = profile_doc("mov", "mov", **hd(["libx264", "mpeg4"]), **audio(["aac", "ac3"], "aac", rate="48000", br="160"))
P["hd_wmv"] = profile_doc("wmv", "asf", **hd(["wmv2", "wmv1"]), **audio(["wmav2"], br="192"))
P["hd_mpeg2ps"] = profile_doc("mpg,mpeg", "mpeg", **hd(["mpeg2video"], rates=RATES_MPEG, rate="25"),
                              **audio(["mp2", "ac3"], "mp2", rate="48000", br="224"))
P["hd_mpeg2ts"] = profile_doc("ts", "mpegts", **hd(["mpeg2video", "libx264"], rates=RATES_MPEG, rate="25"),
                              **audio(["mp2", "ac3", "aac"], "mp2", rate="48000", br="224"))

# Lossless audio
P["flac"] = audio_only("flac", "flac", **audio(["flac"], "pcm_hq"))
P["wavll"] = audio_only("wav", "wav", **audio(["pcm_s16le", "pcm_s24le"], "pcm_hq"))

# CD / VCD / DVD
P["cd_wav"] = audio_only("wav", "wav", acodec=choice(["pcm_s16le"], "pcm_s16le"), arate=choice(["44100"], "44100"),
                         abr=choice(["Auto"], "Auto"), ach=choice(["2 - Stereo"], "2 - Stereo"))


def vcd(ntsc):
    return profile_doc("mpg", "vcd", vcodec=choice(["mpeg1video"], "mpeg1video"),
                       vsize=choice([size("352x240" if ntsc else "352x288")], size("352x240" if ntsc else "352x288")),
                       vbr=choice(["1150"], "1150"), vrate=choice(["30000/1001" if ntsc else "25"], "30000/1001" if ntsc else "25"),
                       vaspect=choice(ASPECTS, "4:3"), acodec=choice(["mp2"], "mp2"), arate=choice(["44100"], "44100"),
                       abr=choice(["224"], "224"), ach=choice(["2 - Stereo"], "2 - Stereo"), norm="NTSC" if ntsc else "PAL")


def dvd(ntsc):
    s = "720x480" if ntsc else "720x576"
    r = "30000/1001" if ntsc else "25"
    return profile_doc("vob", "dvd", vcodec=choice(["mpeg2video"], "mpeg2video"), vsize=choice([size(s)], size(s)),
                       vbr=choice(["4000", "5000", "6000", "8000"], "6000"), vrate=choice([r], r),
                       vaspect=choice(ASPECTS, "4:3"), acodec=choice(["ac3", "mp2"], "ac3"),
                       arate=choice(["48000"], "48000"), abr=choice(["192", "224", "256", "384", "448"], "192"),
                       ach=choice(["2 - Stereo"], "2 - Stereo"), norm="NTSC" if ntsc else "PAL")


P["vcd_ntsc"], P["vcd_pal"], P["dvd_ntsc"], P["dvd._pal"] = vcd(True), vcd(False), dvd(True), dvd(False)

# Devices
MP4_AUDIO = audio(["aac"], rate="44100", br="128")
APPLE_TV = ["640x480", "720x480", "960x540", "1280x720"]
P["appletv_mpeg4"] = profile_doc("mp4,m4v", "mp4", **device(["mpeg4"], APPLE_TV[:2], "640x480", "1500"), **MP4_AUDIO)
P["appletv_h264"] = profile_doc("mp4,m4v", "mp4", **device(["libx264"], APPLE_TV[:3], "720x480", "1500"), **MP4_AUDIO)
P["appletv_h264_hd"] = profile_doc("mp4,m4v", "mp4", **device(["libx264"], APPLE_TV, "1280x720", "3000",
                                                              brs=["1500", "2000", "3000", "4000", "5000"]),
                                   **audio(["aac"], rate="48000", br="160"))
IPOD = ["320x240", "400x240"]
IPOD_TV = ["640x480", "720x480"]
IPOD_TOUCH = ["320x240", "480x320"]
for name, codec, sizes, default in [("ipod_mpeg4", "mpeg4", IPOD, "320x240"), ("ipod_mpeg4_tv", "mpeg4", IPOD_TV, "640x480"),
                                    ("ipod_h264", "libx264", IPOD, "320x240"), ("ipod_h264_tv", "libx264", IPOD_TV, "640x480"),
                                    ("ipod_touch_mpeg4", "mpeg4", IPOD_TOUCH, "480x320"),
                                    ("ipod_touch_mpeg4_tv", "mpeg4", IPOD_TV, "640x480"),
                                    ("ipod_touch_h264", "libx264", IPOD_TOUCH, "480x320"),
                                    ("ipod_touch_h264_tv", "libx264", IPOD_TV, "640x480")]:
    P[name] = profile_doc("mp4,m4v", "mp4", "ipod", **device([codec], sizes, default, "768"), **MP4_AUDIO)
IPAD = ["640x480", "1024x768", "1280x720"]
P["ipad_h264"] = profile_doc("mp4,m4v", "mp4", **device(["libx264"], IPAD, "1024x768", "1500"), **MP4_AUDIO)
P["ipad_mpeg4"] = profile_doc("mp4,m4v", "mp4", **device(["mpeg4"], IPAD[:2], "1024x768", "1500"), **MP4_AUDIO)
P["ipad_hd_h264"] = profile_doc("mp4,m4v", "mp4", **device(["libx264"], IPAD, "1280x720", "3000",
                                                           brs=["1500", "2000", "3000", "4000", "5000"]),
                                **audio(["aac"], rate="48000", br="160"))
IPHONE = ["320x240", "480x320"]
for name, codec, sizes, default in [("iphone_mpeg4", "mpeg4", IPHONE, "480x320"), ("iphone_mpeg4_tv", "mpeg4", IPOD_TV, "640x480"),
                                    ("iphone_h264", "libx264", IPHONE, "480x320"), ("iphone_h264_tv", "libx264", IPOD_TV, "640x480")]:
    P[name] = profile_doc("mp4,m4v", "mp4", **device([codec], sizes, default, "768"), **MP4_AUDIO)

# Mobile phones: 3GP and 3G2 keep to the sizes H.263 allows; there is no AMR encoder, so AAC.
PHONE_SIZES = ["128x96", "176x144", "352x288"]
PHONE_RATES = ["10", "12", "15", "20", "25", "30000/1001"]
for name, fmt, mono in [("mobilephone_3gpm", "3gp", True), ("mobilephone_3gps", "3gp", False),
                        ("mobilephone_3g2m", "3g2", True), ("mobilephone_3g2s", "3g2", False)]:
    P[name] = profile_doc(fmt, fmt, **device(["mpeg4", "h263"], PHONE_SIZES, "176x144", "192", brs=MOBILE_BR,
                                             rate="15", rates=PHONE_RATES),
                          **audio(["aac"], "aac_low", rate="22050" if mono else "44100", br="32" if mono else "64",
                                  ch="1 - Mono" if mono else "2 - Stereo"))
P["mobilephone_wmv"] = profile_doc("wmv", "asf", **device(["wmv2", "wmv1"], ["176x144", "320x240"], "320x240", "384"),
                                   **audio(["wmav2"], rate="22050", br="64"))
BB = ["320x240", "480x360", "480x320"]
P["blackberry_mpeg4"] = profile_doc("mp4", "mp4", **device(["mpeg4"], BB, "480x360", "512"), **audio(["aac"], rate="44100", br="96"))
P["blackberry_3gp"] = profile_doc("3gp", "3gp", **device(["mpeg4", "h263"], PHONE_SIZES, "176x144", "256", brs=MOBILE_BR,
                                                         rate="15", rates=PHONE_RATES),
                                  **audio(["aac"], "aac_low", rate="22050", br="48"))
P["blackberry_avi"] = profile_doc("avi", "avi", **device(["mpeg4", "libxvid"], BB, "480x360", "512"),
                                  **audio(["libmp3lame"], rate="44100", br="96"))
for name, sizes, default in [("android_mpeg4", ["320x240", "480x320", "800x480"], "480x320"),
                             ("htc_g2_mpeg4", ["320x240", "480x320"], "480x320"),
                             ("htc_hero_mpeg4", ["320x240", "480x320"], "480x320"),
                             ("htc_tattoo_mpeg4", ["240x320", "320x240"], "320x240"),
                             ("motorola_cliq_mpeg4", ["320x240", "480x320"], "480x320"),
                             ("motorola_droid_mpeg4", ["480x320", "854x480"], "854x480"),
                             ("nexus_one_mpeg4", ["480x320", "800x480"], "800x480"),
                             ("samsung_i7500_mpeg4", ["320x240", "480x320"], "480x320")]:
    P[name] = profile_doc("mp4", "mp4", **device(["mpeg4"], sizes, default, "768"), **audio(["aac"], rate="44100", br="128"))

# Flash
FLV_SIZES = ["320x240", "400x240", "480x360", "640x360", "640x480", "854x480", "1280x720"]
P["flv"] = profile_doc("flv", "flv", **device(["flv"], FLV_SIZES, "320x240", "512"),
                       **audio(["libmp3lame"], "flash_mp3", rate="22050", br="64"))
P["flv_h264"] = profile_doc("flv", "flv", **device(["libx264"], FLV_SIZES, "640x360", "768"),
                            **audio(["aac"], rate="44100", br="96"))
P["f4v"] = profile_doc("f4v", "f4v", **device(["libx264"], FLV_SIZES, "640x360", "768"), **audio(["aac"], rate="44100", br="96"))
P["swf"] = profile_doc("swf", "swf", **device(["flv"], FLV_SIZES[:5], "320x240", "512"),
                       **audio(["libmp3lame"], "flash_mp3", rate="22050", br="64"))

# Portable players
ARCHOS = ["320x240", "480x272", "640x480", "720x480", "800x480"]
ZEN = ["320x240", "480x272"]
IRIVER = ["320x240", "480x272"]
WMA = audio(["wmav2"], rate="44100", br="128")
MP3 = audio(["libmp3lame"], rate="44100", br="128")
P["archos_wmv"] = profile_doc("wmv", "asf", **device(["wmv2"], ARCHOS, "720x480", "1500"), **WMA)
P["archos_mp4"] = profile_doc("mp4", "mp4", **device(["mpeg4"], ARCHOS, "720x480", "1500"), **MP4_AUDIO)
P["archos_h264"] = profile_doc("mp4", "mp4", **device(["libx264"], ARCHOS, "720x480", "1500"), **MP4_AUDIO)
for brand, sizes in [("zen", ZEN), ("iriver", IRIVER)]:
    P[f"{brand}_wmv"] = profile_doc("wmv", "asf", **device(["wmv2"], sizes, "320x240", "512"), **WMA)
    P[f"{brand}_xvid"] = profile_doc("avi", "avi", **device(["libxvid", "mpeg4"], sizes, "320x240", "512"), **MP3)
    P[f"{brand}_mp4"] = profile_doc("mp4", "mp4", **device(["mpeg4"], sizes, "320x240", "512"), **MP4_AUDIO)
    P[f"{brand}_h264"] = profile_doc("mp4", "mp4", **device(["libx264"], sizes, "320x240", "512"), **MP4_AUDIO)

# Consoles
SD_CONSOLE = ["640x480", "720x480", "720x576"]
SD_CONSOLE_BR = ["1024", "1500", "2000", "3000", "4000"]
AC3_HD = audio(["ac3", "mp2"], "ac3", rate="48000", br="192")
MP2_HD = audio(["mp2", "ac3"], "mp2", rate="48000", br="224")
for console in ["ps3", "xbox"]:
    c = {}
    c["wmv"] = profile_doc("wmv", "asf", **device(["wmv2"], SD_CONSOLE, "720x480", "2000", brs=SD_CONSOLE_BR), **WMA)
    c["hd_wmv"] = profile_doc("wmv", "asf", **hd(["wmv2"], br="6000"), **audio(["wmav2"], rate="48000", br="192"))
    c["mpeg2"] = profile_doc("mpg,mpeg", "mpeg", **device(["mpeg2video"], SD_CONSOLE, "720x480", "4000", brs=SD_CONSOLE_BR,
                                                          rate="30000/1001", rates=RATES_MPEG), **MP2_HD)
    c["hd_mpeg2ps"] = profile_doc("mpg,mpeg", "mpeg", **hd(["mpeg2video"], rates=RATES_MPEG, rate="30000/1001"), **MP2_HD)
    c["hd_mpeg2ts"] = profile_doc("ts", "mpegts", **hd(["mpeg2video", "libx264"], rates=RATES_MPEG, rate="30000/1001"), **AC3_HD)
    c["divx"] = profile_doc("avi", "avi", **device(["mpeg4"], SD_CONSOLE, "720x480", "2000", brs=SD_CONSOLE_BR), **MP3)
    c["hd_divx"] = profile_doc("avi", "avi", **hd(["mpeg4"], br="6000"), **audio(["libmp3lame", "ac3"], "libmp3lame", rate="48000", br="192"))
    c["xvid"] = profile_doc("avi", "avi", **device(["libxvid", "mpeg4"], SD_CONSOLE, "720x480", "2000", brs=SD_CONSOLE_BR), **MP3)
    c["hd_xvid"] = profile_doc("avi", "avi", **hd(["libxvid", "mpeg4"], br="6000"),
                               **audio(["libmp3lame", "ac3"], "libmp3lame", rate="48000", br="192"))
    h264_ext, h264_fmt = ("mp4", "mp4") if console == "ps3" else ("mov", "mov")
    c["h264"] = profile_doc(h264_ext, h264_fmt, **device(["libx264"], SD_CONSOLE, "720x480", "2000", brs=SD_CONSOLE_BR),
                            **audio(["aac"], rate="48000", br="160"))
    c["hd_h264"] = profile_doc(h264_ext, h264_fmt, **hd(["libx264"], br="6000"), **audio(["aac"], rate="48000", br="160"))
    if console == "xbox":
        c["mp4"] = profile_doc("mp4", "mp4", **device(["mpeg4"], SD_CONSOLE, "720x480", "2000", brs=SD_CONSOLE_BR),
                               **audio(["aac"], rate="48000", br="160"))
        c["hd_mp4"] = profile_doc("mp4", "mp4", **hd(["mpeg4"], br="6000"), **audio(["aac"], rate="48000", br="160"))
    for k, v in c.items():
        P[f"{console}_{k}"] = v
PSP = ["320x240", "368x208", "480x272"]
PSP_AUDIO = audio(["aac"], rate="48000", br="128")
P["psp_mpeg4"] = profile_doc("mp4", "mp4", "psp", **device(["mpeg4"], PSP, "320x240", "768"), **PSP_AUDIO)
P["psp_h264"] = profile_doc("mp4", "mp4", "psp", **device(["libx264"], PSP, "320x240", "768"), **PSP_AUDIO)
P["psp_h264_mini"] = profile_doc("mp4", "mp4", "psp", **device(["libx264"], PSP, "480x272", "768"), **PSP_AUDIO)
P["psp_h264_tv"] = profile_doc("mp4", "mp4", "psp", **device(["libx264"], ["640x480", "720x480"], "720x480", "1500"), **PSP_AUDIO)
WII = ["320x240", "640x480", "720x480"]
WII_AUDIO = dict(acodec=choice(["pcm_s16le"], "pcm_s16le"), arate=choice(["22050", "32000", "44100", "48000"], "44100"),
                 abr=choice(["Auto"], "Auto"), ach=choice(CHANNELS, "2 - Stereo"))
P["wii_avi"] = profile_doc("avi", "avi", **device(["mjpeg"], WII, "640x480", "3000", brs=["1500", "2000", "3000", "4000"]), **WII_AUDIO)
P["wii_mov"] = profile_doc("mov", "mov", **device(["mjpeg"], WII, "640x480", "3000", brs=["1500", "2000", "3000", "4000"]), **WII_AUDIO)
ZUNE = ["320x240", "480x272", "720x480"]
P["zune_wmv"] = profile_doc("wmv", "asf", **device(["wmv2"], ZUNE, "320x240", "768"), **WMA)
P["zune_mpeg4"] = profile_doc("mp4", "mp4", **device(["mpeg4"], ZUNE, "320x240", "768"), **MP4_AUDIO)
P["zune_h264"] = profile_doc("mp4", "mp4", **device(["libx264"], ZUNE, "320x240", "768"), **MP4_AUDIO)

# The catalogue: (groupname, groupimage, [(profilename, describename, profileimage, profilefile)]).
B = " #13#10"


def d(first, second=""):
    return f"{first}{B} {second}" if second else f"{first}{B}"


GROUPS = [
    ("Recent", "group_recent.png", []),
    ("General Video", "group_video.png", [
        ("WMV - Windows Media Video(*.wmv)", "Extension of ASF format, widely used for network #13#10 transmission.", "profile_wmv.png", "wmv"),
        ("ASF - Advanced Streaming Format(*.asf)", d("Microsoft streaming format for playback", "over networks."), "profile_asf.png", "asf"),
        ("AVI - Audio-Video Interleaved(*.avi)", d("Classic Windows container with broad", "player support."), "profile_avi.png", "avi"),
        ("DivX Video(*.avi)", d("MPEG-4 video in AVI, popular for", "compact movie files."), "profile_divx.png", "divx"),
        ("Xvid Video(*.avi)", "Video compression format based on MPEG-4, #13#10 developed by open source organization, with #13#10 DVD-like picture quality and excellent sound quality.", "profile_xvid.png", "xvid"),
        ("MPEG-1 Video(*.mpg)", d("VCD-quality video that nearly every", "player opens."), "profile_mpeg1.png", "mpeg1"),
        ("MPEG-2 Video(*.mpg)", d("DVD-quality video, widely used for", "broadcast and discs."), "profile_mpeg2.png", "mpeg2"),
        ("MPEG-4 Video(*.mp4)", d("Standard MPEG-4 video with AAC audio,", "small files of good quality."), "profile_mp4.png", "mp4"),
        ("MKV-Audio-Video Format(*.mkv)", d("Open Matroska container holding", "many codecs in one file."), "profile_mkv.png", "mkv"),
        ("MOV - QuickTime(*.mov)", d("Apple QuickTime movie format."), "profile_mov.png", "mov"),
        ("M4V MPEG-4 Video(*.m4v)", "MPEG-4 Video configure. #13#10", "profile_m4v.png", "m4v"),
        ("RM - Real Video(*.rm)", d("RealMedia video for streaming", "at low bitrates."), "profile_rm.png", "rm"),
        ("DV - Digital Video format(*.dv)", d("Digital video of camcorders,", "for editing."), "profile_dv.png", "dv"),
        ("H.264/MPEG-4 AVC Video(*.mp4)", d("H.264 video with AAC audio, high quality", "at low bitrates."), "profile_avc.png", "mp4h264"),
    ]),
    ("General Audio", "group_audio.png", [
        ("MP3 - MPEG Layer-3 Audio(*.mp3)", d("The most popular audio format, played", "everywhere."), "profile_mp3.png", "mp3"),
        ("WMA - Windows Media Audio(*.wma)", "Popular audio format, with low bitrate and fine #13#10 sound quality.", "profile_wma.png", "wma"),
        ("WAV - Waveform Audio(*.wav)", d("Uncompressed Windows audio."), "profile_wav.png", "wav"),
        ("AAC - Advanced Audio Coding(*.aac)", d("Successor of MP3 with better sound", "at the same bitrate."), "profile_aac.png", "aac"),
        ("AC3 - Dolby Digital AC-3(*.ac3)", d("Dolby Digital audio of DVDs", "and home cinema."), "profile_ac3.png", "ac3"),
        ("AIFF - Audio Interchange File Format(*.aiff)", d("Uncompressed audio of Apple computers."), "profile_aiff.png", "aiff"),
        ("M4A - MPEG-4 Audio(*.m4a)", d("AAC audio in an MPEG-4 file, for", "iTunes and iPod."), "profile_m4a.png", "m4a"),
        ("MP2 - MPEG Layer-2 Audio(*.mp2)", d("MPEG audio of broadcast and VCD."), "profile_mp2.png", "mp2"),
        ("OGG - Ogg Vorbis Audio(*.ogg)", d("Free and open audio format."), "profile_ogg.png", "ogg"),
        ("SUN AU Format(*.au)", d("Audio format of Sun and Unix systems."), "profile_au.png", "au"),
    ]),
    ("HD Video", "group_hdvideo.png", [
        ("HD DIVX Video(*.avi)", d("High definition DivX video."), "profile_hddivx.png", "hd_divx"),
        ("HD XVID Video(*.avi)", d("High definition Xvid video."), "profile_hdxvid.png", "hd_xvid"),
        ("HD ASF Video(*.asf)", d("High definition ASF video."), "profile_hdasf.png", "hd_asf"),
        ("HD AVI Video(*.avi)", d("High definition AVI video."), "profile_hdavi.png", "hd_avi"),
        ("HD MPEG-4 Video(*.mp4)", d("High definition MPEG-4 video."), "profile_hdmp4.png", "hd_mp4"),
        ("HD H.264/MPEG-4 AVC Video(*.mp4)", d("High definition H.264 video."), "profile_hdavc.png", "hd_mp4h264"),
        ("HD Quick Time Video(*.mov)", d("High definition QuickTime video."), "profile_hdmov.png", "hd_mov"),
        ("HD WMV Video(*.wmv)", d("High definition Windows Media video."), "profile_hdwmv.png", "hd_wmv"),
        ("HD MPEG2-PS Video(*.mpg)", d("High definition MPEG-2 program stream."), "profile_hdmpeg2.png", "hd_mpeg2ps"),
        ("HD MPEG2-TS Video(*.ts)", d("High definition MPEG-2 transport stream,", "as used in broadcast."), "profile_hdmpeg2.png", "hd_mpeg2ts"),
    ]),
    ("Lossless Audio", "group_losslessaudio.png", [
        ("FLAC - Free Lossless Audio(*.flac)", d("Compressed audio without any loss."), "profile_flac.png", "flac"),
        ("WAV - Waveform Lossless Audio(*.wav)", d("Uncompressed audio at full quality."), "profile_wavll.png", "wavll"),
    ]),
    ("CD/VCD/DVD", "group_cd.png", [
        ("CD Audio(*.wav)", d("Audio ready to burn on an audio CD."), "profile_cd.png", "cd_wav"),
        ("VCD Video NTSC(*.mpg)", d("Video CD format for NTSC players."), "profile_vcd.png", "vcd_ntsc"),
        ("VCD Video PAL(*.mpg)", d("Video CD format for PAL players."), "profile_vcd.png", "vcd_pal"),
        ("DVD Video NTSC(*.vob)", d("DVD Video format for NTSC players."), "profile_dvd.png", "dvd_ntsc"),
        ("DVD Video PAL(*.vob)", "DVD Video format. #13#10", "profile_dvd.png", "dvd._pal"),
    ]),
    ("Apple TV", "group_appletv.png", [
        ("Apple TV MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for Apple TV."), "profile_appletv.png", "appletv_mpeg4"),
        ("Apple TV H.264 Video(*.mp4)", d("H.264 profile optimized for Apple TV."), "profile_appletv.png", "appletv_h264"),
        ("Apple TV H.264 HD Video(*.mp4)", d("H.264 HD profile optimized for Apple TV."), "profile_appletv.png", "appletv_h264_hd"),
    ]),
    ("iPod", "group_ipod.png", [
        ("iPod MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for iPod."), "profile_ipod.png", "ipod_mpeg4"),
        ("iPod MPEG-4 Video for TV(*.mp4)", d("MPEG-4 profile for watching iPod video", "on a TV."), "profile_ipod.png", "ipod_mpeg4_tv"),
        ("iPod H.264 Video(*.mp4)", d("H.264 profile optimized for iPod."), "profile_ipod.png", "ipod_h264"),
        ("iPod H.264 Video for TV(*.mp4)", d("H.264 profile for watching iPod video", "on a TV."), "profile_ipod.png", "ipod_h264_tv"),
        ("iPod Touch MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for iPod Touch."), "profile_ipodtouch.png", "ipod_touch_mpeg4"),
        ("iPod Touch MPEG-4 Video for TV(*.mp4)", d("MPEG-4 profile for watching iPod Touch", "video on a TV."), "profile_ipodtouch.png", "ipod_touch_mpeg4_tv"),
        ("iPod Touch H.264 Video(*.mp4)", d("H.264 profile optimized for iPod Touch."), "profile_ipodtouch.png", "ipod_touch_h264"),
        ("iPod Touch H.264 Video for TV(*.mp4)", d("H.264 profile for watching iPod Touch", "video on a TV."), "profile_ipodtouch.png", "ipod_touch_h264_tv"),
    ]),
    ("iPad", "group_ipad.png", [
        ("iPad H.264 Video(*.mp4)", d("H.264 profile optimized for iPad."), "profile_ipad.png", "ipad_h264"),
        ("iPad MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for iPad."), "profile_ipad.png", "ipad_mpeg4"),
        ("iPad H.264 HD Video(*.mp4)", d("H.264 HD profile optimized for iPad."), "profile_ipad.png", "ipad_hd_h264"),
    ]),
    ("iPhone", "group_iphone.png", [
        ("iPhone MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for iPhone."), "profile_iphone.png", "iphone_mpeg4"),
        ("iPhone MPEG-4 Video for TV(*.mp4)", d("MPEG-4 profile for watching iPhone video", "on a TV."), "profile_iphone.png", "iphone_mpeg4_tv"),
        ("iPhone H.264 Video(*.mp4)", d("H.264 profile optimized for iPhone."), "profile_iphone.png", "iphone_h264"),
        ("iPhone H.264 Video for TV(*.mp4)", d("H.264 profile for watching iPhone video", "on a TV."), "profile_iphone.png", "iphone_h264_tv"),
    ]),
    ("Mobile Phone", "group_mobile.png", [
        ("Mobile Phone 3GP Video - Mono(*.3gp)", d("3GP video with mono sound for", "mobile phones."), "profile_3gp.png", "mobilephone_3gpm"),
        ("Mobile Phone 3GP Video - Stereo(*.3gp)", d("3GP video with stereo sound for", "mobile phones."), "profile_3gp.png", "mobilephone_3gps"),
        ("Mobile Phone 3G2 Video - Mono(*.3g2)", d("3G2 video with mono sound for", "CDMA phones."), "profile_3g2.png", "mobilephone_3g2m"),
        ("Mobile Phone 3G2 Video - Stereo(*.3g2)", d("3G2 video with stereo sound for", "CDMA phones."), "profile_3g2.png", "mobilephone_3g2s"),
        ("WMA - Windows Media Audio(*.wma)", "Popular audio format, with low bitrate and fine #13#10 sound quality.", "profile_wma.png", "wma"),
        ("WMV Video for Mobile Phone(*.wmv)", d("Windows Media video for mobile phones."), "profile_wmv.png", "mobilephone_wmv"),
        ("BlackBerry MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for BlackBerry."), "profile_blackberry.png", "blackberry_mpeg4"),
        ("BlackBerry 3GP Video(*.3gp)", d("3GP profile optimized for BlackBerry."), "profile_blackberry.png", "blackberry_3gp"),
        ("BlackBerry AVI Video(*.avi)", d("AVI profile optimized for BlackBerry."), "profile_blackberry.png", "blackberry_avi"),
    ]),
    ("Android", "group_android.png", [
        ("Android MPEG4 Video(*.mp4)", "MPEG4 profile optimized for Android. #13#10 ", "profile_nexus_one.png", "android_mpeg4"),
        ("HTC G2 MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for HTC G2."), "profile_htc_g2.png", "htc_g2_mpeg4"),
        ("HTC Hero MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for HTC Hero."), "profile_htc_hero.png", "htc_hero_mpeg4"),
        ("HTC Tattoo MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for HTC Tattoo."), "profile_htc_tattoo.png", "htc_tattoo_mpeg4"),
        ("Motorola CLIQ MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for Motorola CLIQ."), "profile_motorola_cliq.png", "motorola_cliq_mpeg4"),
        ("Motorola Droid MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for Motorola Droid."), "profile_motorola_droid.png", "motorola_droid_mpeg4"),
        ("Nexus One MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for Nexus One."), "profile_nexus_one.png", "nexus_one_mpeg4"),
        ("SamSung i7500 MPEG4 Video(*.mp4)", d("MPEG4 profile optimized for Samsung i7500."), "profile_samsung_i7500.png", "samsung_i7500_mpeg4"),
    ]),
    ("Flash Video", "group_flashvideo.png", [
        ("FLV - Flash Video Format(*.flv)", d("Flash video for web pages and", "online players."), "profile_flv.png", "flv"),
        ("FLV H.264(*.flv)", d("H.264 video in a Flash video file."), "profile_flv.png", "flv_h264"),
        ("F4V Video(*.f4v)", d("Flash video based on MPEG-4, with H.264."), "profile_f4v.png", "f4v"),
        ("SWF - SWF Format(*.swf)", d("Shockwave Flash movie for web pages."), "profile_swf.png", "swf"),
    ]),
    ("PMP", "group_pmp.png", [
        ("Archos WMV(*.wmv)", d("WMV profile optimized for Archos players."), "profile_archos.png", "archos_wmv"),
        ("Archos MPEG4(*.mp4)", d("MPEG-4 profile optimized for Archos players."), "profile_archos.png", "archos_mp4"),
        ("Archos H.264 Video(*.mp4)", d("H.264 profile optimized for Archos players."), "profile_archos.png", "archos_h264"),
        ("Creative ZEN WMV Video(*.wmv)", d("WMV profile optimized for Creative ZEN."), "profile_zen.png", "zen_wmv"),
        ("Creative ZEN Xvid Video(*.avi)", d("Xvid profile optimized for Creative ZEN."), "profile_zen.png", "zen_xvid"),
        ("Creative ZEN MPEG4 Video(*.mp4)", d("MPEG-4 profile optimized for Creative ZEN."), "profile_zen.png", "zen_mp4"),
        ("Creative ZEN H.264 Video(*.mp4)", d("H.264 profile optimized for Creative ZEN."), "profile_zen.png", "zen_h264"),
        ("iRiver WMV Video(*.wmv)", d("WMV profile optimized for iRiver players."), "profile_iriver.png", "iriver_wmv"),
        ("iRiver Xvid Video(*.avi)", d("Xvid profile optimized for iRiver players."), "profile_iriver.png", "iriver_xvid"),
        ("iRiver MPEG4 Video(*.mp4)", d("MPEG-4 profile optimized for iRiver players."), "profile_iriver.png", "iriver_mp4"),
        ("iRiver H.264 Video(*.mp4)", d("H.264 profile optimized for iRiver players."), "profile_iriver.png", "iriver_h264"),
    ]),
]
CONSOLE_ROWS = {
    "ps3": [("PS3 WMV Video(*.wmv)", "wmv"), ("PS3 WMV HD Video(*.wmv)", "hd_wmv"), ("PS3 MPEG2 Video(*.mpg)", "mpeg2"),
            ("PS3 MPEG2-PS HD Video(*.mpg)", "hd_mpeg2ps"), ("PS3 MPEG2-TS HD Video(*.ts)", "hd_mpeg2ts"),
            ("PS3 DivX Video(*.avi)", "divx"), ("PS3 DivX HD Video(*.avi)", "hd_divx"), ("PS3 Xvid Video(*.avi)", "xvid"),
            ("PS3 Xvid HD Video(*.avi)", "hd_xvid"), ("PS3 H.264 Video(*.mp4)", "h264"), ("PS3 H.264 HD Video(*.mp4)", "hd_h264")],
    "xbox": [("Xbox360 WMV Video(*.wmv)", "wmv"), ("Xbox360 WMV HD Video(*.wmv)", "hd_wmv"), ("Xbox360 DIVX Video(*.avi)", "divx"),
             ("Xbox360 DIVX HD Video(*.avi)", "hd_divx"), ("Xbox360 XVID Video(*.avi)", "xvid"),
             ("Xbox360 XVID HD Video(*.avi)", "hd_xvid"), ("Xbox360 MPEG2 Video(*.mpg)", "mpeg2"),
             ("Xbox360 MPEG2-PS HD Video(*.mpg)", "hd_mpeg2ps"), ("Xbox360 MPEG2-TS HD Video(*.ts)", "hd_mpeg2ts"),
             ("Xbox360 Mpeg4 Video(*.mp4)", "mp4"), ("Xbox360 Mpeg4 HD Video(*.mp4)", "hd_mp4"),
             ("Xbox360 H.264 Video(*.mov)", "h264"), ("H.264/MPEG-4 AVC profile optimized for Xbox360(*.mov)", "hd_h264")],
}


def console_group(console, title, device_name):
    rows = []
    for name, key in CONSOLE_ROWS[console]:
        label = name.split("(")[0].replace(title + " ", "").replace(title + "360 ", "")
        if label.startswith("H.264/MPEG-4 AVC profile"):
            rows.append((name, d("H.264/MPEG-4 AVC profile optimized for", f"{device_name}."), f"profile_{console}.png",
                         f"{console}_{key}"))
            continue
        rows.append((name, d(f"{label} for playback on {device_name}."), f"profile_{console}.png", f"{console}_{key}"))
    return rows


GROUPS += [
    ("PS3", "group_ps3.png", console_group("ps3", "PS3", "PlayStation 3")),
    ("PSP", "group_psp.png", [
        ("PSP MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for PSP."), "profile_psp.png", "psp_mpeg4"),
        ("PSP H.264 Video(*.mp4)", d("H.264 profile optimized for PSP."), "profile_psp.png", "psp_h264"),
        ("PSP H.264 Video for firmware 2.00 and above(*.mp4)", d("H.264 profile for PSP with firmware", "2.00 and above."), "profile_psp.png", "psp_h264_mini"),
        ("PSP H.264 Video for TV(*.mp4)", d("H.264 profile for watching PSP video", "on a TV."), "profile_psp.png", "psp_h264_tv"),
    ]),
    ("Wii", "group_wii.png", [
        ("Wii AVI Video(*.avi)", d("AVI profile optimized for Wii."), "profile_wii.png", "wii_avi"),
        ("Wii MOV Video(*.mov)", d("MOV profile optimized for Wii."), "profile_wii.png", "wii_mov"),
    ]),
    ("Xbox", "group_xbox.png", console_group("xbox", "Xbox", "Xbox 360")),
    ("Zune", "group_zune.png", [
        ("Zune WMV Video(*.wmv)", d("WMV profile optimized for Zune."), "profile_zune.png", "zune_wmv"),
        ("Zune MPEG-4 Video(*.mp4)", d("MPEG-4 profile optimized for Zune."), "profile_zune.png", "zune_mpeg4"),
        ("Zune H.264 Video(*.mp4)", d("H.264 profile optimized for Zune."), "profile_zune.png", "zune_h264"),
    ]),
    ("User defined", "group_user.png", []),
    ("All Profiles", "group_all.png", []),
]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    named = {f for _, _, rows in GROUPS for (_, _, _, f) in rows}
    assert named == set(P), (named ^ set(P))
    assert len(GROUPS) == 21 and sum(len(r) for _, _, r in GROUPS) == 124
    for name, text in P.items():
        with open(os.path.join(OUT_DIR, name + ".xml"), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<main>", '  <groups singlefile="no" width="16" height="16">']
    for gname, gimage, rows in GROUPS:
        if not rows:
            lines.append(f"    <item groupname={quoteattr(gname)} groupimage={quoteattr(gimage)} />")
            continue
        lines.append(f"    <item groupname={quoteattr(gname)} groupimage={quoteattr(gimage)}>")
        for pname, desc, pimage, pfile in rows:
            lines.append(f"      <profile profilename={quoteattr(pname)} describename={quoteattr(desc)} "
                         f"profileimage={quoteattr(pimage)} profilefile={quoteattr(pfile + '.xml')} />")
        lines.append("    </item>")
    lines += ["  </groups>", "</main>", ""]
    with open(CATALOGUE, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    # The first dialog opens on the newest recent entry: ship one that works.
    first = GROUPS[1][2][7]  # MPEG-4 Video(*.mp4)
    recent = ['<?xml version="1.0" encoding="utf-8"?>', "<main>",
              f"  <profile profilename={quoteattr(first[0])} describename={quoteattr(first[1])} "
              f"profileimage={quoteattr(first[2])} profilefile={quoteattr(first[3] + '.xml')} />", "</main>", ""]
    with open(os.path.join(OUT_DIR, "recent.xml"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(recent))


if __name__ == "__main__":
    main()
