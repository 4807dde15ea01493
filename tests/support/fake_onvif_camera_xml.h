#pragma once
// The fake ONVIF camera's reading of requests: expat, with namespaces, into a
// small tree. Names are compared by namespace URI and local name, as a real
// camera must (clients pick any prefixes they like).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvika::test::onvif_xml {

struct Element {
  std::string ns;    // namespace URI; empty when none
  std::string name;  // local name
  // Unprefixed attributes by local name; others as "<namespace URI> <local name>".
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside, concatenated
  std::vector<Element> children;
  // Prefixes in scope here ("" is the default namespace): for QNames in text.
  std::map<std::string, std::string> prefixes;

  // The first child element with that namespace and local name, or null.
  const Element* Child(std::string_view ns, std::string_view name) const;
  // The first child element, whatever its name, or null.
  const Element* FirstChild() const;
  std::string Attribute(std::string_view name) const;
  // text without the white space around it.
  std::string Trimmed() const;
};

// Limits that keep a hostile request from costing much.
struct Limits {
  size_t max_bytes = 64 * 1024;
  size_t max_depth = 32;
  size_t max_elements = 2000;
};

// The document's root element, or nullopt with error set. A document type
// declaration is refused (SOAP forbids it; it is also how entity bombs come).
std::optional<Element> Parse(std::string_view text, std::string* error, Limits limits = {});

// For element text and attribute values in double quotes.
std::string Escape(std::string_view text);

// "prefix:local" resolved with the prefixes in scope at element; an unknown
// prefix gives nullopt. Returns {namespace URI, local name}.
std::optional<std::pair<std::string, std::string>> ResolveQName(const Element& element,
                                                                std::string_view qname);

}  // namespace orvika::test::onvif_xml
