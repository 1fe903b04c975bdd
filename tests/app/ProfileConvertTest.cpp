/*
 * Holds the shipped profile documents against the machine's own ffmpeg: first the names they
 * offer, then one real conversion per document, then, on request, one conversion per single
 * choice. Load puts a document into the dialog's boxes, JobFromChoices copies the current
 * selection into a TProfileJob, and RunJob converts the clip and returns what differs as text. The
 * boxes are the shared state, so a job has to be taken before the next Load or selection change;
 * after that it no longer depends on the dialog.
 */
#include "app/ProfileCatalogue.h"
#include "app/XmlDocument.h"

#include "ProfileFFmpeg.h"
#include "ProfileTestSupport.h"
#include "QtPrinters.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace trx;
using namespace trx::test;

namespace {

const QString kShipped = QStringLiteral(TRX_SOURCE_DIR "/data/install/profiles_trx/");
// RunJob gets 160, 120, 25 and 2 as literals below, so another clip means changing those calls
// too.
const QString kInput = QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"); // 160x120, 25 fps, stereo

// The profile documents the catalogue names, once each, in catalogue order.
QStringList CatalogueFiles() {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    QStringList files;
    // A document listed under two groups must count once: a repeat would upset the count of 123
    // and give two tests the same name.
    for (pugi::xml_node item : XmlRoot(doc).child("groups").children())
        for (pugi::xml_node p : item.children("profile"))
            if (!files.contains(XmlAttr(p, "profilefile")))
                files << XmlAttr(p, "profilefile");
    return files;
}

// Loads a shipped document into a dialog's boxes through the profile reader. No profile is
// selected, so nothing is written.
class ShippedProfile : public ProfileFolderTest {
protected:
    void Load(const QString& file) {
        QComboBox* box = Form->Controls.cboProfile;
        box->clear();
        box->addItems({file, kShipped + file});
        Form->LoadProfile();
    }
    // The first box has a second duty: the sweep runs the all-defaults job with it. cboNormType is
    // absent because JobFromChoices does not read it.
    QList<QComboBox*> ChoiceBoxes() const {
        const TProfileControls& c = Form->Controls;
        return {c.cboVideoFrameSize, c.cboVideoBitRate,  c.cboFrameRate,    c.cboAspectRatio,
                c.cboVideoCodec,     c.cboAudioChannels, c.cboAudioBitRate, c.cboAudioSampleRate,
                c.cboAudioVolume,    c.cboAudioCodec};
    }
};

} // namespace

TEST_F(ShippedProfile, EveryChoiceNamesWhatFFmpegKnows) {
    const TFFmpegNames& ff = TFFmpegNames::Get();
    // If ffmpeg did not run, the name tables are empty; stopping here gives one failure instead of
    // one per name.
    ASSERT_TRUE(ff.videoEncoders.contains("mpeg4") && ff.audioEncoders.contains("aac") &&
                ff.muxers.contains("mp4"));
    const QStringList files = CatalogueFiles();
    // A catalogue that read as empty would pass the loop with nothing checked. The number has to
    // follow when documents are added or removed.
    ASSERT_EQ(files.size(), 123);
    static const QRegularExpression sizeRe(R"(^(\d+)x(\d+)( - .+)?$)");
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_NO_THROW(Load(file));
        const TProfileControls& c = Form->Controls;
        // A document may leave the format empty; JobFromChoices then adds -f only for a psp or
        // ipod target.
        EXPECT_TRUE(Form->FileFormat.isEmpty() || ff.muxers.contains(Form->FileFormat))
            << Form->FileFormat.toStdString();
        EXPECT_TRUE(QStringList({"", "psp", "ipod"}).contains(Form->TargetProfile));
        EXPECT_TRUE(ff.muxers.contains(Form->TargetProfile) || Form->TargetProfile.isEmpty());
        for (QComboBox* box : ChoiceBoxes())
            EXPECT_GE(box->currentIndex(), 0) << "a default that is not among its choices";
        EXPECT_GE(c.cboNormType->currentIndex(), 0);
        for (int i = 0; i < c.cboAudioCodec->count(); ++i) {
            const QString codec = c.cboAudioCodec->itemText(i).toLower();
            EXPECT_TRUE(ff.audioEncoders.contains(codec)) << codec.toStdString();
            // An empty set means the encoder lists no rates, and the inner loop is skipped.
            // Otherwise the codec is tried with each offered rate, not just the default one.
            const QSet<int> allowed = ff.RatesOf(codec);
            for (int r = 0; r < c.cboAudioSampleRate->count() && !allowed.isEmpty(); ++r)
                EXPECT_TRUE(allowed.contains(c.cboAudioSampleRate->itemText(r).toInt()))
                    << codec.toStdString() << " at " << c.cboAudioSampleRate->itemText(r).toStdString();
        }
        // JobFromChoices ignores the video boxes of such a document, so their entries need not
        // name anything real.
        if (Form->DisableVideo)
            continue;
        for (int i = 0; i < c.cboVideoCodec->count(); ++i)
            EXPECT_TRUE(ff.videoEncoders.contains(c.cboVideoCodec->itemText(i).toLower()))
                << c.cboVideoCodec->itemText(i).toStdString();
        for (int i = 0; i < c.cboVideoFrameSize->count(); ++i) {
            const QString s = c.cboVideoFrameSize->itemText(i);
            if (s.startsWith("Auto "))
                continue;
            // "640x480 - VGA" gives 640 and 480. Both must be even because 4:2:0 video stores
            // colour at half the width and height.
            const QRegularExpressionMatch m = sizeRe.match(s);
            ASSERT_TRUE(m.hasMatch()) << s.toStdString();
            EXPECT_TRUE(m.captured(1).toInt() % 2 == 0 && m.captured(2).toInt() % 2 == 0) << s.toStdString();
        }
    }
}

class ShippedProfileConverts : public ShippedProfile, public ::testing::WithParamInterface<QString> {};

TEST_P(ShippedProfileConverts, DefaultsGiveWhatTheProfilePromises) {
    ASSERT_TRUE(QFileInfo::exists(kInput)) << kInput.toStdString();
    ASSERT_NO_THROW(Load(GetParam()));
    const TProfileJob job = JobFromChoices(*Form, GetParam());
    const QString problem = RunJob(job, kInput, Dir.path(), 0, 160, 120, 25, 2);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ShippedProfileConverts, ::testing::ValuesIn(CatalogueFiles().toVector()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             QString name = info.param;
                             // Test names may hold only letters, digits and underscores: "a-b.xml"
                             // loses its last four characters and becomes "a_b".
                             name.chop(4);
                             return name.replace(QRegularExpression("[^A-Za-z0-9]"), "_").toStdString();
                         });

// Every choice of every list once, the others at their defaults. Slow: it runs only when
// TRX_PROFILE_SWEEP is set (scripts/profile_sweep.sh).
TEST_F(ShippedProfile, SweepEveryChoiceOnce) {
    if (qEnvironmentVariableIsEmpty("TRX_PROFILE_SWEEP"))
        GTEST_SKIP() << "set TRX_PROFILE_SWEEP=1 to sweep every choice";
    // TRX_PROFILE_SWEEP=1 sweeps every profile; a comma list of profile files sweeps only those.
    const QString only = qEnvironmentVariable("TRX_PROFILE_SWEEP");
    std::vector<TProfileJob> jobs;
    for (const QString& file : CatalogueFiles()) {
        // Names are compared whole and untrimmed, so a blank after a comma keeps that file out.
        if (only != "1" && !only.split(',').contains(file))
            continue;
        Load(file);
        const QList<QComboBox*> boxes = ChoiceBoxes();
        for (QComboBox* box : boxes) {
            const int def = box->currentIndex();
            for (int i = 0; i < box->count(); ++i) {
                // Lists of 3, 4 and 2 choices thus give 3 + 3 + 1 = 7 jobs.
                if (i == def && box != boxes.first())
                    continue; // the defaults themselves run once, with the first list
                box->setCurrentIndex(i);
                jobs.push_back(JobFromChoices(*Form, file + ": " + box->itemText(i)));
            }
            // Back to the default, so that the next box varies alone.
            box->setCurrentIndex(def);
        }
    }
    // The counter hands each index to one worker. The index also names the output file, which
    // keeps parallel conversions in the one folder apart.
    std::atomic<size_t> next{0};
    std::mutex lock;
    QStringList failures;
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0, which still gives 2 workers; 16 gives 8.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned w = 0; w < n; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();) {
                const QString problem = RunJob(jobs[i], kInput, Dir.path(), int(i), 160, 120, 25, 2);
                if (!problem.isEmpty()) {
                    const std::lock_guard<std::mutex> g(lock);
                    failures << jobs[i].label + " -> " + problem;
                }
            }
        });
    // The workers hold references to the locals above, and failures is read without the lock once
    // they are done.
    for (std::thread& t : workers)
        t.join();
    std::printf("profile sweep: %zu conversions, %lld failed\n", jobs.size(), qint64(failures.size()));
    for (const QString& f : failures)
        std::printf("  %s\n", qUtf8Printable(f));
    EXPECT_TRUE(failures.isEmpty());
}
