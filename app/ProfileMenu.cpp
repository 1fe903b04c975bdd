/*
 * Builds the two-pane pop-up and turns a click on a profile into entries of the target combo box.
 * LoadProfileMenu gives each catalogue group one left row and one right-hand list, and that common
 * index ties LeftMenu rows, GroupLists, the "Tag" property and LastLeftIndex together. Hovering on
 * the left raises a list, RightMenuSelect records the position, and a click finds the profile's
 * XML element by row and passes it to pick, which fills the combo, notifies it and closes the
 * menu. Showing the menu refills the user and recent lists from their files and saves the
 * position. With a single-file catalogue there are no group lists, and the left rows are
 * themselves the profiles.
 */
#include "app/ProfileMenu.h"

#include <QDir>

#include "app/KeptFiles.h"
#include "app/MCommonFun.h"
#include "app/Messages.h"
#include "app/OptionFrmProfile.h"
#include "app/ProfileCatalogue.h"
#include "app/ProfileFiles.h"
#include "app/XmlDocument.h"
#include "controls/Colors.h"
#include "controls/GDIPlus.h"
#include "controls/XGraphic.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWindow>

namespace trx {

TListMenu* ListMenu = nullptr;

namespace {

// The item's picture holder: every list item carries its icon here.
constexpr int kPictureRole = Qt::UserRole;

// A null item gives a null image, so callers can pass the result of item(row) without checking the
// row first.
QImage itemPicture(const QListWidgetItem* item) {
    return item ? item->data(kPictureRole).value<QImage>() : QImage();
}

QString iconPath(const QString& name) {
    return GetAppFolder() + QStringLiteral("skin/icon/") + name;
}

// A decimal attribute; missing or not a number gives 0.
int decimalAttr(pugi::xml_node node, const char* name) {
    // The sign is kept, so a stored "-1" comes back as -1 and still means "no position"; " 7 "
    // gives 7 and "2x" gives 0.
    bool ok = false;
    const int v = XmlAttr(node, name).trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// Skips comments and text between elements. A null parent has no children in pugixml, so it gives
// a null node instead of failing.
pugi::xml_node firstElement(pugi::xml_node parent) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return {};
}

// Maps a list row to its XML element. The index counts elements alone, so a comment in the file
// does not shift the rows.
pugi::xml_node elementAt(pugi::xml_node parent, int index) {
    if (index < 0)
        return {};
    int i = 0;
    // The type test comes before i++ so that other nodes are not counted: for a comment, A, B and
    // index 1, the comment is passed over, A is compared as 0 and B as 1, so B is returned.
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && i++ == index)
            return c;
    return {};
}

} // namespace

// Name "N" with description "a#13#10b" becomes three lines: N, a and b. The marker is literal text
// in the XML, not real control characters.
QString ProfileItemText(const QString& profilename, const QString& describename) {
    static const QRegularExpression lineBreak(QStringLiteral("#13#10"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString describe = describename;
    describe.replace(lineBreak, QStringLiteral("\r\n"));
    return profilename + QStringLiteral("\r\n") + describe;
}

TListMenu::TListMenu(QWidget* parent, const QByteArray& catalogue)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("TListMenu"));
    ListMenu = this;
    buildForm();
    // Creation: the arrow picture with its white made the list colour.
    imgRtArrow = LoadBitmapFromFile(iconPath(QStringLiteral("profile_arrow.png")), -1, -1, clMenuBack, false);
    ReplaceBitmapColor(imgRtArrow, clWhite, clMenuBack);
    ProfilePath.clear();
    if (catalogue.isEmpty())
        LoadProfileCatalogue(XMLDocument1);
    else
        XmlLoadText(XMLDocument1, catalogue, QStringLiteral("catalogue"));
    // Has to run after buildForm, whose RightMenu serves as the model for new group lists, and
    // before the geometry below, which needs GroupLists and SingleFile.
    LoadProfileMenu();

    LeftMenu->setGeometry(1, 1, kLeftWidth, kListHeight);
    RightMenu->setGeometry(kRightLeft, 1, kRightWidth, kListHeight);
    for (TODListBox* list : GroupLists)
        list->setGeometry(RightMenu->geometry());
    PanelTop->setGeometry(RightMenu->x(), RightMenu->y(), RightMenu->width(), kPanelHeight);
    // The panels lie over the first and last 17 pixels of the list area: with a list of height 508
    // starting at y 1, the bottom panel starts at 1 + 508 - 17 = 492.
    PanelBottom->setGeometry(RightMenu->x(), RightMenu->y() + RightMenu->height() - kPanelHeight,
                             RightMenu->width(), kPanelHeight);
    // With groups the width is 152 + 358 + 1 = 511; a single-file menu stops at 152, where the
    // right lists would begin. The spare pixels at the edges let the window colour show as a
    // frame.
    const int width = SingleFile ? RightMenu->x() : RightMenu->x() + RightMenu->width() + 1;
    setFixedSize(width, LeftMenu->y() + LeftMenu->height() + 1);
    // The group lists were created after the panels and so stack above them; without raising, the
    // panels would be covered.
    PanelTop->raise();
    PanelBottom->raise();

    // The left list never shows its bar; its first item starts hot.
    LeftMenu->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (LeftMenu->count() > 0)
        LeftMenu->SetLastSel(0);
    LeftMenuMouseMove(0, 0);
}

// The scroll bars are detached while their lists still exist, because the lists are child widgets
// that QWidget's destructor deletes later. Clearing GroupLists forgets the pointers without
// deleting anything. ListMenu is reset only if it still points here, since a menu constructed
// later would have replaced it.
TListMenu::~TListMenu() {
    for (auto& bar : ScrollBars)
        if (bar)
            bar->Detach();
    ScrollBars.clear();
    GroupLists.clear();
    if (ListMenu == this)
        ListMenu = nullptr;
}

void TListMenu::buildForm() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x87, 0xCE, 0xEB)); // clSkyBlue: the frame and the gap
    setPalette(pal);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);

    auto makeList = [this](const char* name) {
        auto* list = new TODListBox(this);
        list->setObjectName(QString::fromLatin1(name));
        list->setFrameShape(QFrame::NoFrame);
        list->setFocusPolicy(Qt::StrongFocus);
        QPalette p = list->palette();
        p.setColor(QPalette::Base, colorFromTColor(clMenuBack));
        list->setPalette(p);
        // Two filters are needed: key presses arrive at the list itself, while mouse events of a
        // scroll area arrive at its viewport.
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        return list;
    };
    LeftMenu = makeList("LeftMenu");
    LeftMenu->setGeometry(1, 1, kLeftWidth, kListHeight);
    LeftMenu->SetOnSpecifyGraphic(
        [this](TODListBox* s, int i, QImage& l, QImage& r) { LeftMenuSpecifyGraphic(s, i, l, r); });
    connect(LeftMenu, &QListWidget::clicked, this, [this] { LeftMenuClick(); });

    RightMenu = makeList("RightMenu");
    RightMenu->setGeometry(kRightLeft, 1, kRightWidth, kListHeight);
    RightMenu->SetLastSel(-1);
    RightMenu->hide();

    imgSBSkin = QImage(QStringLiteral(":/forms/imgSBSkin.png")).convertToFormat(QImage::Format_RGB32);

    // Makes one hover strip and hands its picture widget back through the reference. The strip
    // starts hidden; tmrScrollTimer decides when it shows.
    auto makePanel = [this](const char* panelName, const char* pictureName, TXGraphic*& picture) {
        auto* panel = new QWidget(this);
        panel->setObjectName(QString::fromLatin1(panelName));
        picture = new TXGraphic(panel);
        picture->setObjectName(QString::fromLatin1(pictureName));
        // For imgTop the pictures are ":/forms/imgTop_normal.png" and ":/forms/imgTop_over.png",
        // so the object name and the resource names have to stay in step.
        const QString base = QStringLiteral(":/forms/%1_").arg(QString::fromLatin1(pictureName));
        picture->SetPictureNormal(QImage(base + QStringLiteral("normal.png")));
        picture->SetPictureOver(QImage(base + QStringLiteral("over.png")));
        picture->SetStretch(true);
        picture->setGeometry(0, 0, kRightWidth, kPanelHeight);
        panel->resize(kRightWidth, kPanelHeight);
        panel->hide();
        return panel;
    };
    PanelTop = makePanel("PanelTop", "imgTop", imgTop);
    PanelBottom = makePanel("PanelBottom", "imgBottom", imgBottom);
    imgTop->OnMouseEnter = [this] { imgTopMouseEnter(); };
    imgTop->OnMouseLeave = [this] { imgTopMouseLeave(); };
    imgBottom->OnMouseEnter = [this] { imgBottomMouseEnter(); };
    imgBottom->OnMouseLeave = [this] { imgBottomMouseLeave(); };

    tmrScroll.setInterval(kScrollInterval);
    connect(&tmrScroll, &QTimer::timeout, this, [this] { tmrScrollTimer(); });
}

// Creates the list for the group at index tag, copying its look from RightMenu. The Tag property
// is how RightMenuSelect later learns which group a list stands for.
TODListBox* TListMenu::newGroupList(int tag) {
    auto* list = new TODListBox(this);
    list->setObjectName(QStringLiteral("GroupList%1").arg(tag));
    list->setProperty("Tag", tag);
    list->setFrameShape(RightMenu->frameShape());
    list->setPalette(RightMenu->palette());
    list->setGeometry(RightMenu->x(), RightMenu->y(), RightMenu->width(), kListHeight);
    list->SetHotTrack(true);
    // The items are as wide as the list: it only ever scrolls up and down.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->SetOnSpecifyGraphic(
        [this](TODListBox* s, int i, QImage& l, QImage& r) { RightMenuSpecifyGraphic(s, i, l, r); });
    // Fires for changes made in code as well as by the user, which is why the loading code blocks
    // the list's signals around setCurrentRow.
    connect(list, &QListWidget::currentRowChanged, this, [this, list] { RightMenuSelect(list); });
    connect(list, &QListWidget::clicked, this, [this, list] { RightMenuClick(list); });
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    list->show();
    return list;
}

QString TListMenu::LastFile() const {
    // The folder is made when missing, so the first position can always be kept.
    const QString folder = ProfilesFolder(GetAppFolder());
    QDir().mkpath(folder);
    return folder + QStringLiteral("last.xml");
}
QString TListMenu::UserDefinedFile() const {
    return ProfilesFolder(GetAppFolder()) + QStringLiteral("userdefined.xml");
}
QString TListMenu::RecentFile() const {
    return ProfilesFolder(GetAppFolder()) + QStringLiteral("recent.xml");
}

// Both indexes stay -1 when the file is missing or damaged, and LoadProfileMenu then starts at
// General Video. The 1 and 0 written to a new file are not taken into memory in this run.
void TListMenu::readLastFile() {
    LastLeftIndex = -1;
    LastRightIndex = -1;
    pugi::xml_document doc;
    if (!QFileInfo::exists(LastFile())) {
        XmlNewDocument(doc, "main");
        pugi::xml_node p = XmlRoot(doc).append_child("Profile");
        XmlSetAttr(p, "LeftIndex", QStringLiteral("1"));
        XmlSetAttr(p, "RightIndex", QStringLiteral("0"));
        saveLastFile(doc);
        return;
    }
    try {
        XmlLoadFile(doc, LastFile());
    } catch (const EXmlError& e) {
        // A damaged position file only costs the start position; it is written anew at the refresh.
        qWarning("%s", e.what());
        return;
    }
    const pugi::xml_node first = firstElement(XmlRoot(doc));
    LastLeftIndex = decimalAttr(first, "LeftIndex");
    LastRightIndex = decimalAttr(first, "RightIndex");
}

// Starts from the existing file and replaces just the two attributes, so anything else stored in
// it survives. A file that cannot be read is replaced by a new document.
void TListMenu::writeLastFile() {
    pugi::xml_document doc;
    try {
        XmlLoadFile(doc, LastFile());
    } catch (const EXmlError&) {
        doc.reset();
    }
    if (!XmlRoot(doc))
        XmlNewDocument(doc, "main");
    pugi::xml_node first = firstElement(XmlRoot(doc));
    if (!first)
        first = XmlRoot(doc).append_child("Profile");
    XmlSetAttr(first, "LeftIndex", QString::number(LastLeftIndex));
    XmlSetAttr(first, "RightIndex", QString::number(LastRightIndex));
    saveLastFile(doc);
}

void TListMenu::saveLastFile(const pugi::xml_document& doc) {
    // The position is in memory for the rest of the run; a folder that cannot be written only
    // costs the next start its place.
    try {
        XmlSaveFile(doc, LastFile());
    } catch (const EXmlError& e) {
        ReportWriteFailure(LastFile(), QString::fromUtf8(e.what()));
    }
}

// Fills both panes from the catalogue in XMLDocument1. The saved position is read first because it
// is applied at the end, and RefreshUserAndRecent writes the file again in between.
void TListMenu::LoadProfileMenu() {
    readLastFile();
    LeftMenu->clear();
    LeftMenu->SetHotTrack(true);

    XmlNewDocument(XMLDocAll, "main");
    const pugi::xml_node groups = XmlRoot(XMLDocument1).child("groups");
    SingleFile = XmlAttr(groups, "singlefile") == QStringLiteral("yes");

    // Advances for elements only, so it equals both the LeftMenu row and the GroupLists index of
    // the group being read.
    int i = 0;
    for (pugi::xml_node child = groups.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        // Here the children of groups are the profiles themselves, so each becomes a plain left
        // row and no right-hand list is made.
        if (SingleFile) {
            LeftMenu->addItem(XmlAttr(child, "profilename"));
            ++i;
            continue;
        }
        const QImage groupPicture =
            LoadBitmapFromFile(iconPath(XmlAttr(child, "groupimage")), -1, -1, clMenuBack, false);
        const QString name = XmlAttr(child, "groupname");
        // The names are compared exactly, including case. The indexes noted here decide later
        // which source a click reads from.
        if (name == QStringLiteral("User defined"))
            UserDefinedIndex = i;
        else if (name == QStringLiteral("Recent"))
            RecentIndex = i;
        else if (name == QStringLiteral("All Profiles"))
            AllProfilesIndex = i;
        else if (name == QStringLiteral("General Video"))
            GeneralVideoIndex = i;
        auto* groupItem = new QListWidgetItem(name);
        groupItem->setData(kPictureRole, groupPicture);
        LeftMenu->addItem(groupItem);

        TODListBox* list = newGroupList(i);
        GroupLists.push_back(list);
        for (pugi::xml_node profile = child.child("profile"); profile;
             profile = profile.next_sibling("profile")) {
            // A click in the All Profiles list looks up its row in this flat document, so the
            // order of elements here has to match the order of the items in that list.
            XmlRoot(XMLDocAll).append_copy(profile);
            QImage picture;
            LoadPictureFromFile(picture, iconPath(XmlAttr(profile, "profileimage")), -1, -1, clMenuBack,
                                false);
            auto* item = new QListWidgetItem(
                ProfileItemText(XmlAttr(profile, "profilename"), XmlAttr(profile, "describename")));
            item->setData(kPictureRole, picture);
            list->addItem(item);
        }
        // Without the blocker, currentRowChanged would reach RightMenuSelect and overwrite the
        // position just read: loading group 3 would turn it into group 3, row 0.
        if (list->count() > 0) {
            const QSignalBlocker block(list);
            list->setCurrentRow(0);
        }
        auto bar = std::make_unique<TCoolSB>();
        bar->Attach(list, true);
        bar->SetOnPaint([this](TCoolSB* s, QPainter& dc, int id, const QRect& r, TSBOnPaintPartConstants p,
                               bool pressed) { DrawSkinScrollBar(s, dc, id, r, p, pressed); });
        ScrollBars.push_back(std::move(bar));
        ++i;
    }

    // The last list gathers the catalogue's profiles. The loop stops one short of it so that it
    // does not copy itself (with 5 groups g runs from 0 to 3), and it leaves out the user and
    // recent groups, whose content comes from files.
    if (!SingleFile && !GroupLists.empty()) {
        RefreshUserAndRecent();
        TODListBox* all = GroupLists.back();
        for (int g = 0; g + 1 < static_cast<int>(GroupLists.size()); ++g) {
            if (g == RecentIndex || g == UserDefinedIndex || g == AllProfilesIndex)
                continue;
            for (int k = 0; k < GroupLists[g]->count(); ++k) {
                const QListWidgetItem* src = GroupLists[g]->item(k);
                // A QListWidgetItem belongs to one list, so text and picture are copied into a new
                // item rather than sharing the old one.
                auto* item = new QListWidgetItem(src->text());
                item->setData(kPictureRole, src->data(kPictureRole));
                all->addItem(item);
            }
        }
        if (all->count() > 0 && all->currentRow() < 0) {
            const QSignalBlocker block(all);
            all->setCurrentRow(0);
        }
    }

    if (LeftMenu->count() > 0) {
        LeftMenu->setCurrentRow(GeneralVideoIndex);
        int L = LastLeftIndex == -1 ? GeneralVideoIndex : LastLeftIndex;
        const int R = LastRightIndex == -1 ? 0 : LastRightIndex;
        // A position the catalogue no longer has falls back to the first start.
        if (L < 0 || L >= static_cast<int>(GroupLists.size()))
            L = GeneralVideoIndex;
        if (!SingleFile && L < static_cast<int>(GroupLists.size())) {
            LeftMenu->setCurrentRow(L);
            TODListBox* list = GroupLists[L];
            const QSignalBlocker block(list);
            // A stored row the list no longer has clears the selection: row 12 in a list of 5
            // becomes -1. Signals are blocked so that this does not change the saved position.
            list->setCurrentRow(R < list->count() ? R : -1);
            list->raise();
            // Stays null until the pointer moves to another group; the scroll handlers return
            // early while it is null.
            CurrentList = nullptr;
        }
    }
}

// Rebuilds a list from its file, one item per element in document order, so that RightMenuClick
// can find the element again by row. Any failure to read leaves the list empty.
void TListMenu::fillFromListFile(TODListBox* list, const QString& path, bool createMissing) {
    list->clear();
    pugi::xml_document doc;
    try {
        if (createMissing && !QFileInfo::exists(path)) {
            XmlNewDocument(doc, "main");
            // If the file cannot be written, the empty list is kept in memory and the LoadListFile
            // call below finds that copy.
            SaveListFile(doc, path, TListWrite::KeepInMemory);
        }
        if (!LoadListFile(doc, path))
            return; // a missing recent list is an empty one
    } catch (const std::exception& e) {
        // The file is left as it is; the list shows what could be read: nothing.
        qWarning("%s", e.what());
        return;
    }
    for (pugi::xml_node c = XmlRoot(doc).first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        QImage picture;
        LoadPictureFromFile(picture, iconPath(XmlAttr(c, "profileimage")), -1, -1, clMenuBack, false);
        auto* item =
            new QListWidgetItem(ProfileItemText(XmlAttr(c, "profilename"), XmlAttr(c, "describename")));
        item->setData(kPictureRole, picture);
        list->addItem(item);
    }
}

// Writes the position too: RightMenuSelect changes it in memory, and it reaches last.xml at the
// next refresh. In a single-file menu n is 0, so neither list is touched.
void TListMenu::RefreshUserAndRecent() {
    const int n = static_cast<int>(GroupLists.size());
    if (UserDefinedIndex < n)
        fillFromListFile(GroupLists[UserDefinedIndex], UserDefinedFile(), true);
    if (RecentIndex < n)
        fillFromListFile(GroupLists[RecentIndex], RecentFile(), false);
    writeLastFile();
}

// The target and the transient parent are set before show(), so the window already belongs to the
// dialog when it appears. A null target shows the menu without watching a dialog.
void TListMenu::ShowFor(QComboBox* target, const QPoint& globalTopLeft) {
    TargetCombo = target;
    watchDialog(target ? target->window() : nullptr);
    move(globalTopLeft);
    show();
}

void TListMenu::watchDialog(QWidget* dialog) {
    // Moves the event filter only when the dialog changes, so the former dialog no longer reports
    // to this menu.
    if (FDialog != dialog) {
        if (FDialog)
            FDialog->removeEventFilter(this);
        FDialog = dialog;
        if (dialog)
            dialog->installEventFilter(this);
    }
    // A modal dialog blocks input to every window but its own transient ones, and the window
    // manager stacks a transient window above its parent: so the menu is the dialog's.
    createWinId();
    // windowHandle() is null until the native window exists, hence the createWinId call just
    // before.
    if (QWindow* own = windowHandle())
        own->setTransientParent(dialog ? dialog->windowHandle() : nullptr);
}

// FormDeactivate comes first, while TargetCombo is still set, so the combo box is still told that
// the menu closed.
void TListMenu::dialogGone() {
    FormDeactivate();
    // Nothing may reach a dialog that has closed: a later pick there would load into it.
    TargetCombo = nullptr;
    if (FDialog)
        FDialog->removeEventFilter(this);
    FDialog = nullptr;
    if (QWindow* own = windowHandle())
        own->setTransientParent(nullptr);
}

void TListMenu::FormActivate() {
    if (!SingleFile)
        RefreshUserAndRecent();
}

// Closes the menu and tells the target. Returns at once when already closed, so the several paths
// that lead here send the closing events once per showing.
void TListMenu::FormDeactivate() {
    if (!FShowing && !isVisible())
        return;
    // Cleared before hide(), because hiding can cost the window its activation and changeEvent
    // would otherwise call back into this method.
    FShowing = false;
    hide();
    tmrScroll.stop();
    if (QComboBox* target = TargetCombo.data()) {
        // The combo box gets a Leave event by hand so that it drops its hover look.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(target, &leave);
        // Checked again because the combo box, or the dialog around it, may have gone while it
        // handled the Leave event; the QPointer is then null.
        if (TargetCombo) {
            QEvent closed(WM_PROFILEMENUCLOSED);
            QCoreApplication::sendEvent(TargetCombo.data(), &closed);
        }
    }
}

// FShowing is set before the window is activated, so that a later loss of activation is recognised
// as a reason to close.
void TListMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FShowing = true;
    FormActivate();
    activateWindow();
}

// This is what closes the menu when the user clicks elsewhere, as it is an ordinary tool window
// without the automatic closing of a Qt popup.
void TListMenu::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && FShowing)
        FormDeactivate();
}

void TListMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        FormDeactivate();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Watches the dialog, the lists and their viewports. Dialog events are only observed: returning
// false lets the dialog handle its own hiding or closing.
bool TListMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FDialog.data()) {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            dialogGone();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            FormDeactivate();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == LeftMenu) {
                LeftMenuClick();
                return true;
            }
            // Return picks the current row like a click. The key is consumed even when no row is
            // current, so the list does not process it further.
            for (TODListBox* list : GroupLists)
                if (watched == list) {
                    if (list->currentRow() >= 0)
                        RightMenuClick(list);
                    return true;
                }
        }
    } else if (event->type() == QEvent::MouseMove && watched == LeftMenu->viewport()) {
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        LeftMenuMouseMove(p.x(), p.y());
    }
    return QWidget::eventFilter(watched, event);
}

// Shows the list of the group under the pointer. Empty space and the row already hovered are
// ignored, so small movements do not raise the list or move the focus again.
void TListMenu::LeftMenuMouseMove(int X, int Y) {
    const int i = LeftMenu->indexAt(QPoint(X, Y)).row();
    if (i < 0 || i == HoverIndex)
        return;
    HoverIndex = i;
    // The selected row stays on the group of the last chosen position while the pointer merely
    // browses other groups.
    if (LastLeftIndex != -1 && LastLeftIndex < LeftMenu->count())
        LeftMenu->setCurrentRow(LastLeftIndex);
    if (i < static_cast<int>(GroupLists.size())) {
        CurrentList = GroupLists[i];
        CurrentList->show();
        CurrentList->raise();
        // Raising the list put it above the panels, so they have to be raised again after it.
        PanelTop->raise();
        PanelBottom->raise();
        if (CurrentList->isVisible())
            CurrentList->setFocus();
    }
}

// With groups a click just moves the focus into that group's list; in a single-file menu it picks
// the profile of the row.
void TListMenu::LeftMenuClick() {
    if (!SingleFile) {
        const int row = LeftMenu->currentRow() < 0 ? 0 : LeftMenu->currentRow();
        if (row < static_cast<int>(GroupLists.size()))
            GroupLists[row]->setFocus();
        return;
    }
    const int i = LeftMenu->currentRow();
    const pugi::xml_node profile = elementAt(XmlRoot(XMLDocument1).child("groups"), i);
    if (!profile)
        return;
    ProfilePath = ProfilesFolder(GetAppFolder()) + XmlAttr(profile, "profilefile");
    const TProfileEntry entry = ReadProfileEntry(profile);
    // Set before pick, because sendEvent runs the target's handler immediately and that handler
    // may read them.
    SelectedProfileName = entry.profilename;
    SelectedDescribeName = entry.describename;
    SelectedProfileImage = entry.profileimage;
    SelectedProfileFile = entry.profilefile;
    // The combo box gets one entry here, with the full path as its text, unlike the name and path
    // pair from RightMenuClick.
    pick(ProfilePath, ProfilePath, itemPicture(LeftMenu->item(i)), false);
}

// Runs on every change of row, including the steps of tmrScrollTimer, so the remembered position
// follows the selection without a pick.
void TListMenu::RightMenuSelect(TODListBox* Sender) {
    LastRightIndex = Sender->currentRow();
    LastLeftIndex = Sender->property("Tag").toInt();
    LeftMenu->setCurrentRow(LastLeftIndex);
}

void TListMenu::RightMenuClick(TODListBox* Sender) {
    RightMenuSelect(Sender);
    const int tag = LastLeftIndex;
    // Declared outside the try block because the nodes used below are mere handles into this
    // document and are valid only while it lives.
    pugi::xml_document listDoc;
    pugi::xml_node group;
    try {
        if (tag == UserDefinedIndex || tag == RecentIndex) {
            // The file is read again since the items hold just display text and a picture, not the
            // file name. A missing file gives an empty root, and then no profile is found.
            LoadListFile(listDoc, tag == UserDefinedIndex ? UserDefinedFile() : RecentFile());
            group = XmlRoot(listDoc);
        } else if (tag == AllProfilesIndex) {
            group = XmlRoot(XMLDocAll);
        } else {
            group = elementAt(XmlRoot(XMLDocument1).child("groups"), tag);
        }
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return;
    }
    const pugi::xml_node profile = elementAt(group, Sender->currentRow());
    if (!profile)
        return; // the list file changed under the menu: nothing to pick there any more
    const TProfileEntry entry = ReadProfileEntry(profile);
    SelectedProfileName = XmlAttr(profile, "profilename");
    SelectedDescribeName = XmlAttr(profile, "describename");
    SelectedProfileImage = XmlAttr(profile, "profileimage");
    SelectedProfileFile = XmlAttr(profile, "profilefile");
    ProfilePath = ProfilesFolder(GetAppFolder()) + XmlAttr(profile, "profilefile");
    // The picture is the group's icon from the left row, not the profile's own.
    pick(ProfilePath, SelectedProfileName, itemPicture(LeftMenu->item(tag)), true);
}

// Entry 0 is the name and, with twoItems, entry 1 is the path. The target receives
// WM_PROFILECHOSEN before FormDeactivate sends WM_PROFILEMENUCLOSED. Without a target the menu
// just closes.
void TListMenu::pick(const QString& path, const QString& name, const QImage& picture, bool twoItems) {
    if (QComboBox* target = TargetCombo.data()) {
        target->clear();
        // This overload takes the second argument as a QVariant, so the picture is stored as the
        // entry's user data and not as its icon.
        target->addItem(name, picture);
        if (twoItems)
            target->addItem(path);
        QEvent chosen(WM_PROFILECHOSEN);
        QCoreApplication::sendEvent(target, &chosen);
    }
    FormDeactivate();
}

void TListMenu::LeftMenuSpecifyGraphic(TODListBox*, int index, QImage& LeftGraphic, QImage& RightGraphic) {
    if (SingleFile)
        return;
    LeftGraphic = itemPicture(LeftMenu->item(index));
    RightGraphic = imgRtArrow;
}

void TListMenu::RightMenuSpecifyGraphic(TODListBox* Sender, int index, QImage& LeftGraphic, QImage&) {
    if (index >= 0 && index < Sender->count())
        LeftGraphic = itemPicture(Sender->item(index));
}

// Scrolling starts from the row last under the pointer. With no such row there is nothing above to
// step to, so the timer is not started.
void TListMenu::imgTopMouseEnter() {
    ScrollUp = true;
    if (!CurrentList)
        return;
    CurrentList->setCurrentRow(CurrentList->LastSel());
    if (CurrentList->currentRow() >= 0)
        tmrScroll.start();
}

void TListMenu::imgBottomMouseEnter() {
    ScrollUp = false;
    if (!CurrentList)
        return;
    CurrentList->setCurrentRow(CurrentList->LastSel());
    // No row check is needed in this direction: from -1 the first step gives row 0.
    tmrScroll.start();
}

void TListMenu::imgTopMouseLeave() {
    ScrollUp = false;
    tmrScroll.stop();
}

void TListMenu::imgBottomMouseLeave() {
    tmrScroll.stop();
}

// Takes one step per interval and starts the timer again only after a successful step, so
// scrolling ends by itself at either end: in a list of 20, row 19 going down gives 20 and returns.
void TListMenu::tmrScrollTimer() {
    tmrScroll.stop();
    if (!CurrentList)
        return;
    const int n = CurrentList->currentRow() + (ScrollUp ? -1 : 1);
    if (n < 0 || n >= CurrentList->count())
        return;
    CurrentList->setCurrentRow(n);
    CurrentList->scrollToItem(CurrentList->item(n));
    bool above = false, bottom = false;
    CheckScrollArrows(CurrentList, above, bottom);
    PanelTop->setVisible(above);
    PanelBottom->setVisible(bottom);
    CurrentList->viewport()->update();
    tmrScroll.start();
}

// Probes the middle column at the topmost and lowest pixel of the viewport. With row 3 at the top
// Above is true, with row 0 it is false; Bottom asks whether an item lies under the lowest pixel.
void TListMenu::CheckScrollArrows(TODListBox* List, bool& Above, bool& Bottom) const {
    const QSize client = List->viewport()->size();
    const int x = client.width() / 2;
    Bottom = List->indexAt(QPoint(x, client.height() - 1)).isValid();
    const QModelIndex top = List->indexAt(QPoint(x, 0));
    Above = top.isValid() && top.row() > 0;
}

// Paints one scroll bar part from a strip of 17-pixel cells; cell 4, for example, starts at x 68.
// The highest cell used is 11, so the strip has to be at least 204 pixels wide.
void TListMenu::DrawSkinScrollBar(TCoolSB* Sender, QPainter& DC, int ScrollBarID, const QRect& Rect,
                                  TSBOnPaintPartConstants Part, bool Pressed) {
    if (!Sender->IsBarVisible(ScrollBarID) || imgSBSkin.isNull())
        return;
    constexpr int cell = 17;
    // Button cells are copied at their own size and clipped, so a smaller rectangle cuts the
    // picture; tracks and thumb are stretched to fit instead.
    auto copyCell = [&](int k) {
        DC.save();
        DC.setClipRect(Rect);
        DC.drawImage(Rect.topLeft(), imgSBSkin, QRect(cell * k, 0, cell, cell));
        DC.restore();
    };
    const bool vertical = ScrollBarID == 1; // 0 horizontal, 1 vertical
    switch (Part) {
    case ppTLButton:
        copyCell(vertical ? (Pressed ? 5 : 4) : (Pressed ? 7 : 6));
        break;
    case ppBRButton:
        copyCell(Pressed ? 7 : 6);
        break;
    case ppTLTrack:
    case ppBRTrack:
        DC.drawImage(Rect, imgSBSkin, QRect(cell * (Pressed ? 10 : 11), 0, cell, cell));
        break;
    case ppThumb:
        // The source starts 2 pixels down and is 15 high, leaving out the top rows of the cell
        // before it is stretched over the thumb.
        DC.drawImage(Rect, imgSBSkin, QRect(cell * (Pressed ? 9 : 8), 2, cell, 15));
        break;
    case ppNullTrack:
    case ppSizer:
        break;
    }
}

} // namespace trx
