#include "controls/Look.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <clocale>

static void initFormPictures() {
    Q_INIT_RESOURCE(trx_forms);
}

void ApplyLook(QApplication& app) {
    (void)app;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    std::setlocale(LC_NUMERIC, "C");
    // The form pictures live in a static library; naming the resource keeps it linked in.
    initFormPictures();
}
