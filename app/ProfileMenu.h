// The profile menu: a borderless pop-up with the catalogue's groups on the left and the profiles of
// one group on the right, from which the options dialog lets the user choose an output profile.
#pragma once

#include "app/OptionFrm.h"
#include "controls/CoolSB.h"
#include "controls/ODListBox.h"

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <pugixml.hpp>
#include <vector>

class TXGraphic;

namespace trx {

class TListMenu : public QWidget, public IOptionProfileMenu {
    Q_OBJECT
public:
    static constexpr int kLeftWidth = 150;
    static constexpr int kRightLeft = 152;
    static constexpr int kRightWidth = 358;
    static constexpr int kListHeight = 508;
    static constexpr int kPanelHeight = 17;
    static constexpr int kScrollInterval = 300;

    // catalogue: the catalogue's document text; empty means the built-in one.
    explicit TListMenu(QWidget* parent = nullptr, const QByteArray& catalogue = QByteArray());
    ~TListMenu() override;

    TODListBox* LeftMenu = nullptr;
    TODListBox* RightMenu = nullptr; // the hidden template of the group lists
    QWidget* PanelTop = nullptr;
    QWidget* PanelBottom = nullptr;
    TXGraphic* imgTop = nullptr;
    TXGraphic* imgBottom = nullptr;
    QImage imgRtArrow;
    QImage imgSBSkin;
    QTimer tmrScroll;

    int LastLeftIndex = -1;
    int LastRightIndex = -1;
    int RecentIndex = 0;
    int UserDefinedIndex = 0;
    int AllProfilesIndex = 0;
    int GeneralVideoIndex = 0;
    int HoverIndex = 0;
    TODListBox* CurrentList = nullptr;
    bool SingleFile = false;
    bool ScrollUp = false;
    std::vector<TODListBox*> GroupLists;
    std::vector<std::unique_ptr<TCoolSB>> ScrollBars;
    QString ProfilePath;
    QPointer<QComboBox> TargetCombo;

    // The options dialog's hand-over: the target, then the place under it, then shown (not modally).
    void ShowFor(QComboBox* target, const QPoint& globalTopLeft) override;
    int MenuHeight() const override { return height(); }

    void LoadProfileMenu();
    void RefreshUserAndRecent() override;

    void FormActivate();
    void FormDeactivate();
    void LeftMenuMouseMove(int X, int Y);
    void LeftMenuClick();
    // Moving through a list (keys or a click) follows the position; only a pick fills the target.
    void RightMenuSelect(TODListBox* Sender);
    void RightMenuClick(TODListBox* Sender);
    void LeftMenuSpecifyGraphic(TODListBox* Sender, int index, QImage& LeftGraphic, QImage& RightGraphic);
    void RightMenuSpecifyGraphic(TODListBox* Sender, int index, QImage& LeftGraphic, QImage& RightGraphic);
    void imgTopMouseEnter();
    void imgTopMouseLeave();
    void imgBottomMouseEnter();
    void imgBottomMouseLeave();
    void tmrScrollTimer();
    void CheckScrollArrows(TODListBox* List, bool& Above, bool& Bottom) const;
    void DrawSkinScrollBar(TCoolSB* Sender, QPainter& DC, int ScrollBarID, const QRect& Rect,
                           TSBOnPaintPartConstants Part, bool Pressed);

    QString LastFile() const;
    QString UserDefinedFile() const;
    QString RecentFile() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    TODListBox* newGroupList(int tag);
    void fillFromListFile(TODListBox* list, const QString& path, bool createMissing);
    void readLastFile();
    void writeLastFile();
    void saveLastFile(const pugi::xml_document& doc);
    void pick(const QString& path, const QString& name, const QImage& picture, bool twoItems);
    // The dialog of the target box: the menu's transient parent while it shows for it, watched so
    // that the menu goes when the dialog does.
    void watchDialog(QWidget* dialog);
    void dialogGone();

    pugi::xml_document XMLDocument1;
    pugi::xml_document XMLDocAll;
    bool FShowing = false;
    QPointer<QWidget> FDialog;
};

// The one menu of the program, made by the program entry after the general options dialog.
extern TListMenu* ListMenu;

// A profile item's text: the name, then the description with every "#13#10" as a line break.
QString ProfileItemText(const QString& profilename, const QString& describename);

} // namespace trx
