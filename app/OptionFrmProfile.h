#pragma once
// The profile part of the "Output Options" dialog: reading a profile document into the dialog's
// choice boxes, the recent list, and what Save As, Rename and Delete do to the files. The dialog
// derives from TfrmOptionProfile, fills Controls when it builds its form, and asks the names itself
// (its prompts call the routines below with the typed text).

#include "app/ProfileFiles.h"

#include <QIcon>
#include <QString>
#include <QVariant>
#include <functional>
#include <pugixml.hpp>
#include <vector>

class QComboBox;

namespace trx {

// Replaces the combo's items by the parts of text split at every sep, taken as they stand (empty
// parts too). Leaves the combo without a selection: a QComboBox would otherwise select its first
// item by itself, and the dialog must see "no item matches" as no selection.
void FillComboItems(QComboBox* combo, const QString& text, const QString& sep);

// The selected profile's list entry (unit data of the dialog's module): the profile menu sets it
// before it asks the dialog to load the profile.
extern QString SelectedProfileName;
extern QString SelectedDescribeName;
extern QString SelectedProfileImage;
extern QString SelectedProfileFile;
// The trimmed extension list of the loaded profile.
extern QString ProfileExtensionList;

// The dialog's boxes that a profile fills. cboProfile holds the profile's name (item 0) and the full
// path of its document (item 1).
struct TProfileControls {
    QComboBox* cboProfile = nullptr;
    QComboBox* cboExtensionName = nullptr;
    QComboBox* cboVideoFrameSize = nullptr;
    QComboBox* cboVideoBitRate = nullptr;
    QComboBox* cboFrameRate = nullptr;
    QComboBox* cboAspectRatio = nullptr;
    QComboBox* cboVideoCodec = nullptr;
    QComboBox* cboAudioChannels = nullptr;
    QComboBox* cboAudioBitRate = nullptr;
    QComboBox* cboAudioSampleRate = nullptr;
    QComboBox* cboAudioVolume = nullptr;
    QComboBox* cboAudioCodec = nullptr;
    QComboBox* cboNormType = nullptr;
};

// Outcome of a Save As or Rename with a typed name.
enum class TProfileFileResult {
    Done,          // written, lists updated
    NotApplicable, // wrong kind of profile, or nothing selected: nothing done, nothing to show
    BadName,       // the typed name is refused; Message says why, nothing written
    Exists,        // Save As: a user profile of that name exists; ask, then call again with replace
    Failed,        // the file operation failed; Message says why, the lists are unchanged
};

struct TProfileFileOutcome {
    TProfileFileResult Result = TProfileFileResult::NotApplicable;
    QString Message;
};

class TfrmOptionProfile {
public:
    // programFolder: the program folder with a trailing '/' (GetAppDir).
    explicit TfrmOptionProfile(QString programFolder);
    virtual ~TfrmOptionProfile() = default;

    // Fields of the dialog that the loaded profile sets.
    bool IsBuiltinProfile = true;
    QString TargetProfile;
    QString FileFormat;
    bool DisableVideo = false;
    // The loaded profile document, with every element the reader looked up; Save As writes it.
    pugi::xml_document XMLDocument1;

    TProfileControls Controls;
    // Called after userdefined.xml or recent.xml changed (the profile menu's RefreshUserAndRecent).
    std::function<void()> OnProfileListsChanged;

    QString ProgramFolder() const { return FProgramFolder; }
    // Whether a profile document is loaded.
    bool HasProfile() const { return FHasProfile; }

    // Reads the document named by cboProfile item 1 into the dialog; on success the profile becomes
    // the newest entry of recent.xml. A missing, malformed or unusable document changes nothing:
    // cboProfile and the selected-profile variables get back the profile loaded before, and the
    // error is thrown (EXmlError for XML, std::runtime_error otherwise) for the exception box.
    void LoadProfile();
    // Adds the selected profile to recent.xml unless its name is listed.
    void AddToRecent();

    // Save As: the proposed file name (without folder and ".xml"); "" when Save does not apply
    // (no selected profile, or not a built-in profile). Creates the user profile folder.
    QString SaveAsProposal();
    // Writes the loaded document with the selected choices as defaults to the user profile named by
    // typed and appends its list entry, named after the proposal with the profile's suffix. An
    // existing file is replaced only when replaceExisting is set, and then keeps a single list entry.
    TProfileFileOutcome SaveProfileAs(const QString& typed, bool replaceExisting = false);
    // Rename: the proposed new name; "" when Rename does not apply (a built-in profile).
    QString RenameProposal();
    // Renames the user profile file first, then rewrites both lists (the user list's entry takes the
    // proposal's name with the suffix); a failed rename leaves the lists as they were.
    TProfileFileOutcome RenameProfile(const QString& typed);
    // Deletes the user profile file and its entries in both lists; does nothing for a built-in
    // profile or when the file is gone.
    TProfileFileOutcome DeleteProfile();

private:
    struct TBoxItem {
        QString Text;
        QIcon Icon;
        QVariant Data;
    };
    struct TSnapshot {
        std::vector<TBoxItem> ProfileItems;
        QString Name, Describe, Image, File;
    };
    TSnapshot Snapshot() const;
    void Restore(const TSnapshot& s);
    QString UserDefinedListPath() const;
    QString RecentListPath() const;
    void ListsChanged();

    QString FProgramFolder;
    bool FHasProfile = false;
    TSnapshot FLoaded; // cboProfile and the selected-profile variables of the loaded profile
};

} // namespace trx
