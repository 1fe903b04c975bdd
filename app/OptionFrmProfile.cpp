#include "app/OptionFrmProfile.h"

#include "app/MCommonFun.h"
#include "app/XmlDocument.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <stdexcept>

namespace trx {

QString SelectedProfileName;
QString SelectedDescribeName;
QString SelectedProfileImage;
QString SelectedProfileFile;
QString ProfileExtensionList;

namespace {

// The ten choice parameters in the order the reader fills them.
constexpr const char* kChoiceNames[] = {"videosize",   "videobitrate", "videoframerate", "videoaspectratio",
                                        "videocodec",  "audiochannel", "audiobitrate",   "audiosamplerate",
                                        "audiovolume", "audiocodec"};

QComboBox* ChoiceBox(const TProfileControls& c, int i) {
    QComboBox* const boxes[] = {
        c.cboVideoFrameSize, c.cboVideoBitRate, c.cboFrameRate,       c.cboAspectRatio, c.cboVideoCodec,
        c.cboAudioChannels,  c.cboAudioBitRate, c.cboAudioSampleRate, c.cboAudioVolume, c.cboAudioCodec};
    return boxes[i];
}

// Blanks and control characters off both ends.
QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Fills the box from the element's CandidatesValue and selects the first item equal to its
// DefaultValue ignoring case, or none.
void FillChoice(QComboBox* box, pugi::xml_node element) {
    if (!box)
        return;
    FillComboItems(box, XmlAttr(element, "CandidatesValue"), QStringLiteral(","));
    const QString wanted = XmlAttr(element, "DefaultValue");
    int found = -1;
    for (int i = 0; i < box->count() && found < 0; ++i)
        if (box->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0)
            found = i;
    box->setCurrentIndex(found);
}

// A profile name made usable as a file name: characters a file name cannot hold become "_".
QString FileNameFromProfileName(QString s) {
    for (QChar& c : s)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    return s;
}

} // namespace

void FillComboItems(QComboBox* combo, const QString& text, const QString& sep) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(text.split(sep, Qt::KeepEmptyParts));
    combo->setCurrentIndex(-1);
}

TfrmOptionProfile::TfrmOptionProfile(QString programFolder) : FProgramFolder(std::move(programFolder)) {}

QString TfrmOptionProfile::UserDefinedListPath() const {
    return ProfilesFolder(FProgramFolder) + UserDefinedListFile;
}

QString TfrmOptionProfile::RecentListPath() const {
    return ProfilesFolder(FProgramFolder) + RecentListFile;
}

void TfrmOptionProfile::ListsChanged() {
    if (OnProfileListsChanged)
        OnProfileListsChanged();
}

TfrmOptionProfile::TSnapshot TfrmOptionProfile::Snapshot() const {
    TSnapshot s{{}, SelectedProfileName, SelectedDescribeName, SelectedProfileImage, SelectedProfileFile};
    if (QComboBox* box = Controls.cboProfile)
        for (int i = 0; i < box->count(); ++i)
            s.ProfileItems.push_back({box->itemText(i), box->itemIcon(i), box->itemData(i)});
    return s;
}

void TfrmOptionProfile::Restore(const TSnapshot& s) {
    if (QComboBox* box = Controls.cboProfile) {
        const QSignalBlocker block(box);
        box->clear();
        for (const TBoxItem& item : s.ProfileItems)
            box->addItem(item.Icon, item.Text, item.Data);
        box->setCurrentIndex(s.ProfileItems.empty() ? -1 : 0);
    }
    SelectedProfileName = s.Name;
    SelectedDescribeName = s.Describe;
    SelectedProfileImage = s.Image;
    SelectedProfileFile = s.File;
}

void TfrmOptionProfile::LoadProfile() {
    QComboBox* const box = Controls.cboProfile;
    if (!box || box->count() < 2)
        return;
    const QString path = NormaliseStoredPath(box->itemText(1));
    // Nothing may change before the document has proved usable; a failure puts back the box and the
    // selected profile of the profile loaded before, so that they keep naming the choices shown.
    auto refuse = [&](const QString& message) {
        Restore(FLoaded);
        throw std::runtime_error(message.toStdString());
    };
    if (!QFileInfo(path).isFile())
        refuse(QStringLiteral("The profile file \"%1\" does not exist.").arg(path));
    pugi::xml_document doc;
    try {
        XmlLoadFile(doc, path);
    } catch (...) {
        Restore(FLoaded);
        throw;
    }
    const pugi::xml_node root = XmlRoot(doc);
    const pugi::xml_node main = childOrAppend(root, "Main");
    const pugi::xml_node parameter = childOrAppend(root, "Parameter");
    const QString extensions = TrimControls(XmlAttr(childOrAppend(main, "extensionname"), "Value"));
    if (extensions.section(u',', 0, 0).isEmpty())
        refuse(QStringLiteral("The profile \"%1\" names no output file extension.").arg(path));

    ProfileExtensionList = extensions;
    if (Controls.cboExtensionName) {
        FillComboItems(Controls.cboExtensionName, extensions, QStringLiteral(","));
        Controls.cboExtensionName->setCurrentIndex(0);
    }
    FileFormat = XmlAttr(childOrAppend(main, "fileformat"), "Value");
    TargetProfile = XmlAttr(childOrAppend(main, "targetprofile"), "Value");
    for (int i = 0; i < 10; ++i)
        FillChoice(ChoiceBox(Controls, i), childOrAppend(parameter, kChoiceNames[i]));
    const QString disable = XmlAttr(childOrAppend(parameter, "disablevideo"), "DefaultValue").toLower();
    DisableVideo = disable == u"true" || disable == u"yes";
    FillChoice(Controls.cboNormType, childOrAppend(parameter, "normtype"));
    IsBuiltinProfile = !IsUserProfilePath(FProgramFolder, path);
    XMLDocument1.reset(doc);
    FHasProfile = true;
    FLoaded = Snapshot();
    // Only a document that loaded becomes a recent profile: a broken one would otherwise be the
    // profile every new dialog opens with.
    if (!SelectedProfileName.isEmpty())
        AddToRecent();
}

void TfrmOptionProfile::AddToRecent() {
    const TProfileEntry entry{SelectedProfileName, SelectedDescribeName, SelectedProfileImage,
                              SelectedProfileFile};
    if (AddEntryToRecentList(RecentListPath(), entry))
        ListsChanged();
}

QString TfrmOptionProfile::SaveAsProposal() {
    if (SelectedProfileName.isEmpty() || !IsBuiltinProfile || !FHasProfile)
        return {};
    QDir(ProfilesFolder(FProgramFolder)).mkdir(UserDefinedFolderName);
    const qsizetype bracket = SelectedProfileName.indexOf(u'(');
    const QString base =
        FileNameFromProfileName(bracket < 0 ? SelectedProfileName : SelectedProfileName.left(bracket));
    const QString folder = UserProfilesFolder(FProgramFolder);
    const QString ext = QStringLiteral(".xml");
    return MakeUniqueFileName(folder + base, ext).mid(folder.size()).chopped(ext.size());
}

TProfileFileOutcome TfrmOptionProfile::SaveProfileAs(const QString& typed, bool replaceExisting) {
    if (SelectedProfileName.isEmpty() || !IsBuiltinProfile || !FHasProfile)
        return {};
    const QString name = typed.trimmed();
    if (QString why = CheckProfileFileName(name); !why.isEmpty())
        return {TProfileFileResult::BadName, why};
    const QString fileName = ProfileFileNameOf(name);
    // The list entry is named after the proposal, taken before anything is written so that it is
    // the one the user was offered; the typed text names only the file.
    const QString proposal = SaveAsProposal();
    const QString path = UserProfilesFolder(FProgramFolder) + fileName;
    if (QFileInfo::exists(path) && !replaceExisting)
        return {TProfileFileResult::Exists,
                QStringLiteral("A user profile named \"%1\" exists already. Replace it?").arg(fileName)};
    // Read the list before anything is written: a broken list stops the save with nothing changed.
    pugi::xml_document list;
    LoadListFile(list, UserDefinedListPath());

    const pugi::xml_node parameter = childOrAppend(XmlRoot(XMLDocument1), "Parameter");
    for (int i = 0; i < 10; ++i) {
        QComboBox* const box = ChoiceBox(Controls, i);
        const QString chosen = box && box->currentIndex() >= 0 ? box->currentText() : QString();
        XmlSetAttr(childOrAppend(parameter, kChoiceNames[i]), "DefaultValue", chosen);
    }
    XmlSaveFile(XMLDocument1, path);

    const TProfileEntry entry{proposal + GetProfileSuffix(SelectedProfileName), SelectedDescribeName,
                              SelectedProfileImage, UserProfileFile(fileName)};
    const pugi::xml_node root = XmlRoot(list);
    if (pugi::xml_node old = FindEntryByFile(root, entry.profilefile)) {
        XmlSetAttr(old, "profilename", entry.profilename);
        XmlSetAttr(old, "describename", entry.describename);
        XmlSetAttr(old, "profileimage", entry.profileimage);
        XmlSetAttr(old, "profilefile", entry.profilefile);
    } else {
        AppendProfileEntry(root, entry);
    }
    // The profile itself is on disk: a list that cannot be written still shows it until the end.
    SaveListFile(list, UserDefinedListPath(), TListWrite::KeepInMemory);
    ListsChanged();
    return {TProfileFileResult::Done, {}};
}

QString TfrmOptionProfile::RenameProposal() {
    if (IsBuiltinProfile || SelectedProfileFile.isEmpty())
        return {};
    QDir(ProfilesFolder(FProgramFolder)).mkdir(UserDefinedFolderName);
    QString old = ProfileDocumentPath(FProgramFolder, SelectedProfileFile);
    if (const qsizetype bracket = old.indexOf(u'('); bracket >= 0)
        old.truncate(bracket);
    return QFileInfo(MakeUniqueFileName(old, QString())).completeBaseName();
}

TProfileFileOutcome TfrmOptionProfile::RenameProfile(const QString& typed) {
    const QString oldPath = ProfileDocumentPath(FProgramFolder, SelectedProfileFile);
    if (IsBuiltinProfile || SelectedProfileFile.isEmpty() || !IsUserProfilePath(FProgramFolder, oldPath))
        return {};
    const QString name = typed.trimmed();
    if (QString why = CheckProfileFileName(name); !why.isEmpty())
        return {TProfileFileResult::BadName, why};
    const QString fileName = ProfileFileNameOf(name);
    // As with Save As, the entry takes the proposal's name, the typed text names the file.
    const QString proposal = RenameProposal();
    const QString newPath = UserProfilesFolder(FProgramFolder) + fileName;
    if (!QFileInfo(oldPath).isFile())
        return {TProfileFileResult::Failed,
                QStringLiteral("The profile file \"%1\" does not exist.").arg(oldPath)};
    if (QFileInfo::exists(newPath))
        return {TProfileFileResult::Failed,
                QStringLiteral("A user profile named \"%1\" exists already.").arg(fileName)};
    pugi::xml_document user, recent;
    LoadListFile(user, UserDefinedListPath());
    const bool recentExists = LoadListFile(recent, RecentListPath());

    // The file first: the lists are rewritten only once the file has its new name.
    QFile file(oldPath);
    if (!file.rename(newPath))
        return {TProfileFileResult::Failed,
                QStringLiteral("The profile file \"%1\" could not be renamed: %2.")
                    .arg(oldPath, file.errorString())};
    const QString newFile = UserProfileFile(fileName);
    if (pugi::xml_node e = FindEntryByFile(XmlRoot(user), SelectedProfileFile)) {
        XmlSetAttr(e, "profilename", proposal + ExtractProfileSuffix(SelectedProfileName));
        XmlSetAttr(e, "profilefile", newFile);
        try {
            SaveListFile(user, UserDefinedListPath(), TListWrite::Throw);
        } catch (...) {
            QFile::rename(newPath, oldPath);
            throw;
        }
    }
    if (pugi::xml_node e = FindEntryByFile(XmlRoot(recent), SelectedProfileFile); e && recentExists) {
        XmlSetAttr(e, "profilefile", newFile);
        // The file and its user list entry have their new name: the recent entry follows them,
        // in memory when it cannot be written.
        SaveListFile(recent, RecentListPath(), TListWrite::KeepInMemory);
    }
    SelectedProfileFile = newFile;
    FLoaded.File = newFile;
    if (FLoaded.ProfileItems.size() > 1)
        FLoaded.ProfileItems[1].Text = newPath;
    ListsChanged();
    return {TProfileFileResult::Done, {}};
}

TProfileFileOutcome TfrmOptionProfile::DeleteProfile() {
    const QString path = ProfileDocumentPath(FProgramFolder, SelectedProfileFile);
    // Only a file inside the user profile folder is ever removed.
    if (IsBuiltinProfile || SelectedProfileFile.isEmpty() || !IsUserProfilePath(FProgramFolder, path) ||
        !QFileInfo(path).isFile())
        return {};
    pugi::xml_document user, recent;
    const bool userExists = LoadListFile(user, UserDefinedListPath());
    const bool recentExists = LoadListFile(recent, RecentListPath());
    QFile file(path);
    if (!file.remove())
        return {TProfileFileResult::Failed,
                QStringLiteral("The profile file \"%1\" could not be deleted: %2.")
                    .arg(path, file.errorString())};
    if (pugi::xml_node e = FindEntryByFile(XmlRoot(user), SelectedProfileFile); e && userExists) {
        XmlRoot(user).remove_child(e);
        // The file is gone: its entries go, in memory when a list cannot be written.
        SaveListFile(user, UserDefinedListPath(), TListWrite::KeepInMemory);
    }
    if (pugi::xml_node e = FindEntryByFile(XmlRoot(recent), SelectedProfileFile); e && recentExists) {
        XmlRoot(recent).remove_child(e);
        SaveListFile(recent, RecentListPath(), TListWrite::KeepInMemory);
    }
    ListsChanged();
    return {TProfileFileResult::Done, {}};
}

} // namespace trx
