#include "app/ProfileCatalogue.h"

#include "app/XmlDocument.h"

#include <QFile>

// The resource lives in this static library; referencing its initialiser keeps it linked.
static void InitCatalogueResource() {
    Q_INIT_RESOURCE(ProfileCatalogue);
}

namespace trx {

QByteArray ProfileCatalogueText() {
    static const bool initialised = (InitCatalogueResource(), true);
    (void)initialised;
    QFile file(QString::fromLatin1(kProfileCatalogueResource));
    if (!file.open(QIODevice::ReadOnly))
        throw EXmlError("The built-in profile catalogue is missing from the program.");
    return file.readAll();
}

void LoadProfileCatalogue(pugi::xml_document& doc) {
    XmlLoadText(doc, ProfileCatalogueText(), QString::fromLatin1(kProfileCatalogueResource));
}

} // namespace trx
