#pragma once
// The built-in profile catalogue: the profile menu's groups and profiles, compiled into the program
// as the resource ":/profiles/catalogue.xml". Read only, never written.

#include <QByteArray>
#include <pugixml.hpp>

namespace trx {

inline constexpr char kProfileCatalogueResource[] = ":/profiles/catalogue.xml";

// The catalogue document's text as compiled in.
QByteArray ProfileCatalogueText();
// Parses the catalogue into doc: root main, one groups element, an item per group, a profile
// element per profile.
void LoadProfileCatalogue(pugi::xml_document& doc);

} // namespace trx
