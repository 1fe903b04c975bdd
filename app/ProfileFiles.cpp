/*
 * Reads and writes the XML lists of profiles, builds the paths around them and checks typed
 * profile names. LoadListFile and SaveListFile work as a pair: a list that cannot be written may
 * be kept in gUnsaved, and later loads get that copy instead of the file until a save succeeds or
 * ForgetUnsavedLists drops it. AddEntryToRecentList passes through both.
 */
#include "app/ProfileFiles.h"

#include "app/KeptFiles.h"
#include "app/XmlDocument.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <memory>

namespace trx {

namespace {
// Lists that could not be written, by cleaned path; read back in their place for the rest of the
// run. Main thread only.
std::map<QString, std::unique_ptr<pugi::xml_document>> gUnsaved;

// Different spellings of one path, relative or with "..", must meet at the same key, or a kept
// list would not be found again.
QString ListKey(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

// Nothing is put between the two parts, so programFolder must end with a slash.
QString ProfilesFolder(const QString& programFolder) {
    return programFolder + kProfilesFolderName + u'/';
}

QString UserProfilesFolder(const QString& programFolder) {
    return ProfilesFolder(programFolder) + UserDefinedFolderName + u'/';
}

QString ProfileDocumentPath(const QString& programFolder, const QString& profileFile) {
    return ProfilesFolder(programFolder) + NormaliseStoredPath(profileFile);
}

QString UserProfileFile(const QString& fileName) {
    return UserDefinedFolderName + u'/' + fileName;
}

// Both paths are cleaned first, so ".." cannot make an outside path look like an inside one. The
// added slash keeps out a neighbouring folder whose name merely begins the same.
bool IsUserProfilePath(const QString& programFolder, const QString& fullPath) {
    const QString folder = QDir::cleanPath(UserProfilesFolder(programFolder)) + u'/';
    const QString path = QDir::cleanPath(NormaliseStoredPath(fullPath));
    return path.startsWith(folder) && path.size() > folder.size();
}

TProfileEntry ReadProfileEntry(pugi::xml_node profile) {
    return {XmlAttr(profile, "profilename"), XmlAttr(profile, "describename"),
            XmlAttr(profile, "profileimage"), XmlAttr(profile, "profilefile")};
}

void AppendProfileEntry(pugi::xml_node root, const TProfileEntry& entry) {
    pugi::xml_node p = root.append_child("profile");
    XmlSetAttr(p, "profilename", entry.profilename);
    XmlSetAttr(p, "describename", entry.describename);
    XmlSetAttr(p, "profileimage", entry.profileimage);
    XmlSetAttr(p, "profilefile", entry.profilefile);
}

// Both sides are normalised before comparing. Without a match the result is a null node, which
// tests as false.
pugi::xml_node FindEntryByFile(pugi::xml_node root, const QString& profileFile) {
    const QString wanted = NormaliseStoredPath(profileFile);
    for (pugi::xml_node p : root.children("profile"))
        if (NormaliseStoredPath(XmlAttr(p, "profilefile")) == wanted)
            return p;
    return {};
}

pugi::xml_node FindEntryByName(pugi::xml_node root, const QString& name) {
    for (pugi::xml_node p : root.children("profile"))
        if (XmlAttr(p, "profilename") == name)
            return p;
    return {};
}

bool LoadListFile(pugi::xml_document& doc, const QString& path) {
    // Must come before the check for the file, since a list that could not be written may not
    // exist on disk.
    if (const auto kept = gUnsaved.find(ListKey(path)); kept != gUnsaved.end()) {
        doc.reset(*kept->second);
        return true;
    }
    if (!QFileInfo::exists(path)) {
        // False means a new list, not a failure: doc has its root and can be appended to. A file
        // without a root element throws instead.
        XmlNewDocument(doc, "main");
        return false;
    }
    XmlLoadFile(doc, path);
    if (!XmlRoot(doc))
        throw EXmlError(QStringLiteral("\"%1\" has no root element.").arg(path).toStdString());
    return true;
}

// Returns false and writes nothing when the name is already listed. New entries go to the end, so
// the oldest are dropped from the front.
bool AddEntryToRecentList(const QString& path, const TProfileEntry& entry) {
    pugi::xml_document doc;
    LoadListFile(doc, path);
    pugi::xml_node root = XmlRoot(doc);
    if (FindEntryByName(root, entry.profilename))
        return false;
    AppendProfileEntry(root, entry);
    auto elementCount = [&root] {
        int n = 0;
        // Comments and text between the profiles are not counted.
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
            n += c.type() == pugi::node_element;
        return n;
    };
    while (elementCount() > kMaxRecentProfiles) {
        pugi::xml_node first = root.first_child();
        while (first.type() != pugi::node_element)
            first = first.next_sibling();
        root.remove_child(first);
    }
    SaveListFile(doc, path, TListWrite::KeepInMemory);
    return true;
}

void SaveListFile(const pugi::xml_document& doc, const QString& path, TListWrite onFailure) {
    const QString key = ListKey(path);
    try {
        XmlSaveFile(doc, path);
    } catch (const EXmlError& e) {
        // Here the caller deals with the failure, and a copy kept earlier stays in place.
        if (onFailure == TListWrite::Throw)
            throw;
        // A copy of its own is needed, because doc belongs to the caller and may be gone before
        // the next load.
        auto copy = std::make_unique<pugi::xml_document>();
        copy->reset(doc);
        gUnsaved[key] = std::move(copy);
        ReportWriteFailure(path, QString::fromUtf8(e.what()));
        return;
    }
    // Otherwise LoadListFile would go on returning the older kept copy instead of the file just
    // written.
    gUnsaved.erase(key);
}

void ForgetUnsavedLists() {
    gUnsaved.clear();
}

// Starts at the first opening bracket: "Fast (HD)" gives "(HD)", a name without one gives an empty
// text.
QString GetProfileSuffix(const QString& profileName) {
    const qsizetype i = profileName.indexOf(u'(');
    return i < 0 ? QString() : profileName.mid(i);
}

QString ExtractProfileSuffix(const QString& profileName) {
    return GetProfileSuffix(profileName);
}

// Returns the message to show, or an empty string when the name passes.
QString CheckProfileFileName(const QString& typed) {
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    if (typed.isEmpty() || typed == u"." || typed == u"..")
        return QStringLiteral("Please input a profile name.");
    if (typed.startsWith(u'.'))
        return QStringLiteral("A profile name cannot begin with a dot.");
    if (typed.size() > kMaxProfileNameLength)
        return QStringLiteral("A profile name can have at most %1 characters.").arg(kMaxProfileNameLength);
    for (QChar c : typed)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
            return QStringLiteral("A profile name cannot contain any of the characters / \\ : * ? \" < > | "
                                  "or control characters.");
    return {};
}

// "Clip" becomes "Clip.xml", while "Clip.XML" stays as typed.
QString ProfileFileNameOf(const QString& typed) {
    return typed.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive) ? typed
                                                                       : typed + QStringLiteral(".xml");
}

} // namespace trx
