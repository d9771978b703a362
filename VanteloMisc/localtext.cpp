/*
 * Loads an XML file with TinyXML and walks its nodes recursively into one static map, which the
 * lookups read. Loading adds to that map without emptying it, so a second file replaces equal keys
 * and keeps the rest.
 */
#include "localtext.h"

#include <tinyxml.h>

namespace VanteloMisc {

std::map<std::string, std::string> LocalText::texts;

void LocalText::LoadResourceFile(const std::string &fileName) {
  TiXmlDocument doc(fileName.c_str());
  if (doc.LoadFile())
    Parse(&doc);
}

void LocalText::Parse(TiXmlNode *node) {
  if (!node)
    return;
  if (node->Type() == TiXmlNode::TINYXML_TEXT) {
    TiXmlNode *parent = node->Parent();
    // Text directly in the root has the document as grandparent; ToElement() gives null for that,
    // so it is skipped.
    TiXmlNode *grandparent = parent ? parent->Parent() : nullptr;
    TiXmlElement *element = grandparent ? grandparent->ToElement() : nullptr;
    if (element) {
      if (const char *name = element->Attribute("name"))
        texts[name] = node->Value();
    }
  }
  for (TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
    Parse(child);
}

const std::string &LocalText::GetText(const std::string &key) {
  static const std::string empty;
  auto it = texts.find(key);
  return it == texts.end() ? empty : it->second;
}

void LocalText::Clear() { texts.clear(); }

}  // namespace VanteloMisc
