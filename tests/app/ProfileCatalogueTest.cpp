/*
 * Checks the profile catalogue that LoadProfileCatalogue fills into an XML document, and the
 * shipped files it refers to. Each test loads its own copy and walks it through Groups(), group
 * items first and then the profile entries inside them. The first two tests compare the catalogue
 * with tables written here; the last two take the document and picture names from the catalogue
 * and look for them on disk. The tests share only constant data, so they can run in any order, but
 * the disk checks need the source and stage folders in place.
 */
#include "app/ProfileCatalogue.h"
#include "app/ProfileFiles.h"
#include "app/XmlDocument.h"

#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

using namespace trx;

namespace {

// One expected group, filled by position in kGroups, so the field order matters. A group without
// profiles has empty strings in files, first and last.
struct TGroupRow {
    const char* name;
    const char* image;
    const char* files; // profile documents without ".xml", in list order
    const char* first; // first and last profile name
    const char* last;
};

// The catalogue's groups in menu order.
const TGroupRow kGroups[] = {
    {"Recent", "group_recent.png", "", "", ""},
    {"General Video", "group_video.png", "wmv,asf,avi,divx,xvid,mpeg1,mpeg2,mp4,mkv,mov,m4v,rm,dv,mp4h264",
     "WMV - Windows Media Video(*.wmv)", "H.264/MPEG-4 AVC Video(*.mp4)"},
    {"General Audio", "group_audio.png", "mp3,wma,wav,aac,ac3,aiff,m4a,mp2,ogg,au",
     "MP3 - MPEG Layer-3 Audio(*.mp3)", "SUN AU Format(*.au)"},
    {"HD Video", "group_hdvideo.png",
     "hd_divx,hd_xvid,hd_asf,hd_avi,hd_mp4,hd_mp4h264,hd_mov,hd_wmv,hd_mpeg2ps,hd_mpeg2ts",
     "HD DIVX Video(*.avi)", "HD MPEG2-TS Video(*.ts)"},
    {"Lossless Audio", "group_losslessaudio.png", "flac,wavll", "FLAC - Free Lossless Audio(*.flac)",
     "WAV - Waveform Lossless Audio(*.wav)"},
    {"CD/VCD/DVD", "group_cd.png", "cd_wav,vcd_ntsc,vcd_pal,dvd_ntsc,dvd._pal", "CD Audio(*.wav)",
     "DVD Video PAL(*.vob)"},
    {"Apple TV", "group_appletv.png", "appletv_mpeg4,appletv_h264,appletv_h264_hd",
     "Apple TV MPEG-4 Video(*.mp4)", "Apple TV H.264 HD Video(*.mp4)"},
    {"iPod", "group_ipod.png",
     "ipod_mpeg4,ipod_mpeg4_tv,ipod_h264,ipod_h264_tv,ipod_touch_mpeg4,ipod_touch_mpeg4_tv,ipod_touch_h264,"
     "ipod_touch_h264_tv",
     "iPod MPEG-4 Video(*.mp4)", "iPod Touch H.264 Video for TV(*.mp4)"},
    {"iPad", "group_ipad.png", "ipad_h264,ipad_mpeg4,ipad_hd_h264", "iPad H.264 Video(*.mp4)",
     "iPad H.264 HD Video(*.mp4)"},
    {"iPhone", "group_iphone.png", "iphone_mpeg4,iphone_mpeg4_tv,iphone_h264,iphone_h264_tv",
     "iPhone MPEG-4 Video(*.mp4)", "iPhone H.264 Video for TV(*.mp4)"},
    {"Mobile Phone", "group_mobile.png",
     "mobilephone_3gpm,mobilephone_3gps,mobilephone_3g2m,mobilephone_3g2s,wma,mobilephone_wmv,blackberry_"
     "mpeg4,"
     "blackberry_3gp,blackberry_avi",
     "Mobile Phone 3GP Video - Mono(*.3gp)", "BlackBerry AVI Video(*.avi)"},
    {"Android", "group_android.png",
     "android_mpeg4,htc_g2_mpeg4,htc_hero_mpeg4,htc_tattoo_mpeg4,motorola_cliq_mpeg4,motorola_droid_mpeg4,"
     "nexus_one_mpeg4,samsung_i7500_mpeg4",
     "Android MPEG4 Video(*.mp4)", "SamSung i7500 MPEG4 Video(*.mp4)"},
    {"Flash Video", "group_flashvideo.png", "flv,flv_h264,f4v,swf", "FLV - Flash Video Format(*.flv)",
     "SWF - SWF Format(*.swf)"},
    {"PMP", "group_pmp.png",
     "archos_wmv,archos_mp4,archos_h264,zen_wmv,zen_xvid,zen_mp4,zen_h264,iriver_wmv,iriver_xvid,iriver_mp4,"
     "iriver_h264",
     "Archos WMV(*.wmv)", "iRiver H.264 Video(*.mp4)"},
    {"PS3", "group_ps3.png",
     "ps3_wmv,ps3_hd_wmv,ps3_mpeg2,ps3_hd_mpeg2ps,ps3_hd_mpeg2ts,ps3_divx,ps3_hd_divx,ps3_xvid,ps3_hd_xvid,"
     "ps3_h264,"
     "ps3_hd_h264",
     "PS3 WMV Video(*.wmv)", "PS3 H.264 HD Video(*.mp4)"},
    {"PSP", "group_psp.png", "psp_mpeg4,psp_h264,psp_h264_mini,psp_h264_tv", "PSP MPEG-4 Video(*.mp4)",
     "PSP H.264 Video for TV(*.mp4)"},
    {"Wii", "group_wii.png", "wii_avi,wii_mov", "Wii AVI Video(*.avi)", "Wii MOV Video(*.mov)"},
    {"Xbox", "group_xbox.png",
     "xbox_wmv,xbox_hd_wmv,xbox_divx,xbox_hd_divx,xbox_xvid,xbox_hd_xvid,xbox_mpeg2,xbox_hd_mpeg2ps,xbox_hd_"
     "mpeg2ts,"
     "xbox_mp4,xbox_hd_mp4,xbox_h264,xbox_hd_h264",
     "Xbox360 WMV Video(*.wmv)", "H.264/MPEG-4 AVC profile optimized for Xbox360(*.mov)"},
    {"Zune", "group_zune.png", "zune_wmv,zune_mpeg4,zune_h264", "Zune WMV Video(*.wmv)",
     "Zune H.264 Video(*.mp4)"},
    {"User defined", "group_user.png", "", "", ""},
    {"All Profiles", "group_all.png", "", "", ""},
};

// The returned node is a handle into doc and owns nothing, so doc must outlive it. Its children
// are the group items.
pugi::xml_node Groups(const pugi::xml_document& doc) {
    return XmlRoot(doc).child("groups");
}

} // namespace

// Walks the catalogue and kGroups in step, so a moved, added or missing group shows up as a
// mismatch at its position. File lists are compared whole, while of the profile names just the
// first and last of each group are compared here.
TEST(ProfileCatalogue, HasTheGroupsAndProfilesInMenuOrder) {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    EXPECT_STREQ(XmlRoot(doc).name(), "main");
    const pugi::xml_node groups = Groups(doc);
    // Attributes are compared as text. The 16 by 16 here is also the size that the picture test
    // requires of each group image.
    EXPECT_STREQ(groups.attribute("singlefile").value(), "no");
    EXPECT_STREQ(groups.attribute("width").value(), "16");
    EXPECT_STREQ(groups.attribute("height").value(), "16");

    int group = 0, profiles = 0;
    for (pugi::xml_node item : groups.children()) {
        // Must come before the table is indexed: an extra group ends the test here instead of
        // reading past the 21 rows of kGroups.
        ASSERT_LT(group, 21);
        const TGroupRow& row = kGroups[group++];
        EXPECT_STREQ(item.name(), "item");
        EXPECT_EQ(XmlAttr(item, "groupname"), row.name);
        EXPECT_EQ(XmlAttr(item, "groupimage"), row.image);
        QStringList files, names;
        for (pugi::xml_node p : item.children()) {
            EXPECT_STREQ(p.name(), "profile");
            files << XmlAttr(p, "profilefile");
            names << XmlAttr(p, "profilename");
            EXPECT_TRUE(XmlAttr(p, "profileimage").startsWith("profile_"))
                << p.attribute("profilename").value();
            EXPECT_FALSE(XmlAttr(p, "describename").isEmpty());
            ++profiles;
        }
        // Puts the extension back on each name: "flac,wavll" becomes "flac.xml,wavll.xml". The
        // empty list needs its own case, because splitting an empty string gives one empty part
        // and the result would be ".xml".
        const QString expected =
            QString(row.files).isEmpty() ? QString() : QString(row.files).split(',').join(".xml,") + ".xml";
        EXPECT_EQ(files.join(','), expected) << row.name;
        // value(0) gives an empty string for a group without profiles, which matches its empty
        // row; last() must not be called on an empty list, hence the test on the next line.
        EXPECT_EQ(names.value(0), row.first) << row.name;
        EXPECT_EQ(names.isEmpty() ? QString() : names.last(), row.last) << row.name;
    }
    // The loop catches surplus groups, this catches absent ones, since a catalogue that ends early
    // would pass every check inside the loop.
    EXPECT_EQ(group, 21);
    // Counts entries, not distinct documents: wma.xml is listed under both General Audio and
    // Mobile Phone, so 124 entries name 123 files.
    EXPECT_EQ(profiles, 124);
}

// Compares a few entries in full, including the literal "#13#10" marks and trailing spaces in
// descriptions, the dot inside "dvd._pal.xml", and a profile whose picture is named after another
// one.
TEST(ProfileCatalogue, TellingRowsAreExact) {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    const struct {
        const char *name, *describe, *image, *file;
        // How many times the name must occur in the whole catalogue.
        int count;
    } rows[] = {
        {"WMV - Windows Media Video(*.wmv)",
         "Extension of ASF format, widely used for network #13#10 transmission.", "profile_wmv.png",
         "wmv.xml", 1},
        {"Xvid Video(*.avi)",
         "Video compression format based on MPEG-4, #13#10 developed by open source organization, with "
         "#13#10 DVD-like "
         "picture quality and excellent sound quality.",
         "profile_xvid.png", "xvid.xml", 1},
        {"M4V MPEG-4 Video(*.m4v)", "MPEG-4 Video configure. #13#10", "profile_m4v.png", "m4v.xml", 1},
        {"Android MPEG4 Video(*.mp4)", "MPEG4 profile optimized for Android. #13#10 ",
         "profile_nexus_one.png", "android_mpeg4.xml", 1},
        {"DVD Video PAL(*.vob)", "DVD Video format. #13#10", "profile_dvd.png", "dvd._pal.xml", 1},
        {"WMA - Windows Media Audio(*.wma)",
         "Popular audio format, with low bitrate and fine #13#10 sound quality.", "profile_wma.png",
         "wma.xml", 2},
    };
    // Occurrences of each profile name over all groups; operator[] starts a new name at 0.
    QMap<QString, int> seen;
    QStringList nexusOne;
    for (pugi::xml_node item : Groups(doc).children())
        for (pugi::xml_node p : item.children()) {
            ++seen[XmlAttr(p, "profilename")];
            if (XmlAttr(p, "profileimage") == "profile_nexus_one.png")
                nexusOne << XmlAttr(p, "profilename");
            // Runs for every occurrence, so both WMA entries must carry the same description,
            // picture and file.
            for (const auto& r : rows)
                if (XmlAttr(p, "profilename") == r.name) {
                    EXPECT_EQ(XmlAttr(p, "describename"), r.describe) << r.name;
                    EXPECT_EQ(XmlAttr(p, "profileimage"), r.image) << r.name;
                    EXPECT_EQ(XmlAttr(p, "profilefile"), r.file) << r.name;
                }
        }
    // Without this a row whose name is absent would pass unnoticed, as the comparisons above would
    // never run for it; value() then gives 0, which differs from the expected count.
    for (const auto& r : rows)
        EXPECT_EQ(seen.value(r.name), r.count) << r.name;
    // WMA is the only profile in two groups.
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        if (it.key() != "WMA - Windows Media Audio(*.wma)") {
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        }
    }
    // The order counts too: it is the order in which the catalogue lists the profiles that use
    // this picture.
    EXPECT_EQ(nexusOne, (QStringList{"Android MPEG4 Video(*.mp4)", "Nexus One MPEG4 Video(*.mp4)"}));
}

TEST(ProfileCatalogue, EveryProfileDocumentIsInstalledAndUsable) {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    QSet<QString> files;
    for (pugi::xml_node item : Groups(doc).children())
        for (pugi::xml_node p : item.children())
            files.insert(XmlAttr(p, "profilefile"));
    // The set folds the repeated wma.xml, so this is one less than the 124 entries.
    EXPECT_EQ(files.size(), 123);
    // The same checks run on the source tree and on the staged copy, so a document present in one
    // but absent from the other is reported with its folder.
    for (const QString& folder : QStringList{QStringLiteral(TRX_SOURCE_DIR "/data/install/profiles_trx/"),
                                             QStringLiteral(TRX_STAGE_DIR "/profiles_trx/")}) {
        for (const QString& f : files) {
            pugi::xml_document profile;
            ASSERT_NO_THROW(XmlLoadFile(profile, folder + f)) << (folder + f).toStdString();
            // A missing element or attribute in pugixml yields an empty node or empty text, not a
            // crash, so a document lacking any step of this path fails the check below.
            const pugi::xml_node main = XmlRoot(profile).child("Main");
            EXPECT_FALSE(QString(main.child("extensionname").attribute("Value").value()).isEmpty())
                << f.toStdString();
        }
        // The first dialog opens on the shipped recent entry, which names a shipped profile.
        pugi::xml_document recent;
        ASSERT_NO_THROW(XmlLoadFile(recent, folder + "recent.xml"));
        const QStringList entries = [&] {
            QStringList out;
            for (pugi::xml_node p : XmlRoot(recent).children("profile"))
                out << XmlAttr(p, "profilefile");
            return out;
        }();
        // Fatal on purpose, because entries[0] is read next and needs a list that is not empty.
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(files.contains(entries[0]));
    }
}

TEST(ProfileCatalogue, EveryPictureIsInstalledAtItsSizeWithoutTheWhiteKey) {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    // A fatal check inside the lambda leaves just the lambda, so one bad picture is reported once
    // and the walk goes on to the next. The lambda has to return void for that.
    auto check = [](const QString& name, int size) {
        const QImage image(QStringLiteral(TRX_STAGE_DIR "/skin/icon/") + name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.size(), QSize(size, size)) << name.toStdString();
        // Gives all pictures one pixel layout; a picture without an alpha channel gets alpha 255,
        // so its white pixels are caught as well.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                ASSERT_NE(argb.pixel(x, y), 0xFFFFFFFFu) << name.toStdString() << " at " << x << "," << y;
    };
    for (pugi::xml_node item : Groups(doc).children()) {
        check(XmlAttr(item, "groupimage"), 16);
        for (pugi::xml_node p : item.children())
            check(XmlAttr(p, "profileimage"), 32);
    }
}
