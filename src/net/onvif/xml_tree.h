#pragma once
// A small element tree read from a reply with expat: what the finder needs of
// WS-Discovery and SOAP replies and nothing more. Element and attribute names
// are kept by their local part (the namespace is dropped: cameras disagree on
// prefixes and versions, and the names asked for are unambiguous within a
// reply). The reading is bounded: the input's size, the depth, the number of
// elements and of attributes, and no document type (so no entities), since a
// reply comes from any host on the network.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvika::onvif {

struct XmlElement {
  std::string name;                                             // local name
  std::vector<std::pair<std::string, std::string>> attributes;  // local name, value
  std::string text;  // the character data directly inside, trimmed
  std::vector<XmlElement> children;

  // The first child (or descendant, for Find) of that local name; nullptr.
  const XmlElement* Child(std::string_view local) const;
  const XmlElement* Find(std::string_view local) const;
  // Every descendant of that local name, in document order.
  std::vector<const XmlElement*> FindAll(std::string_view local) const;
  // The attribute's value; nullopt when absent.
  std::optional<std::string_view> Attribute(std::string_view local) const;
  // The text of the first descendant of that name; empty when none.
  std::string TextOf(std::string_view local) const;
};

struct XmlLimits {
  size_t max_bytes = size_t{1} << 20;
  size_t max_depth = 48;
  size_t max_elements = 20000;
  size_t max_text = size_t{64} << 10;  // one element's text
};

// The document's root; nullopt for anything that is not well-formed XML
// within the limits (why in *error when given).
std::optional<XmlElement> ParseXml(std::string_view bytes, const XmlLimits& limits = {},
                                   std::string* error = nullptr);

}  // namespace orvika::onvif
