/*
 * Turns a request's XML text into a tree of Element values, with the lookups, escaping and QName
 * resolution that go with it. Parse hands the whole text to expat in one call, and expat's
 * callbacks share one Builder that lives on Parse's stack. Expat reports an element's namespace
 * declarations before its start, so they wait in pending until OnStart takes them. A callback
 * refuses a document through Builder::Fail, and Parse then returns that reason in place of the
 * tree.
 */
#include "fake_onvif_camera_xml.h"

#include <expat.h>

#include <memory>

namespace orvika::test::onvif_xml {
namespace {

// Expat gives namespaced names as "<URI><sep><local>".
constexpr char kSeparator = '\x1f';

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

struct Builder {
  XML_Parser parser = nullptr;
  Limits limits;
  // The pointers lead into children vectors. A push to the last open element can move only its
  // finished children, which are no longer on this path, so the pointers stay valid.
  std::vector<Element*> open;  // the path from the root to the element being read
  std::optional<Element> root;
  std::map<std::string, std::string> prefixes;                // in scope now
  // XML text cannot hold a NUL, so the marker for "was unbound" never equals a real URI.
  std::vector<std::pair<std::string, std::string>> shadowed;  // (prefix, old URI or "\0")
  std::vector<size_t> shadowed_marks;                         // per open element
  std::vector<std::pair<std::string, std::optional<std::string>>> pending;  // before the element
  size_t elements = 0;
  std::string error;

  void Fail(std::string why) {
    // The first reason is kept, since expat may still call a handler after the stop, such as the
    // end of an empty element.
    if (error.empty())
      error = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void SplitName(const char* raw, std::string& ns, std::string& local) {
  const std::string_view name(raw);
  // Element "Body" in namespace "urn:a" arrives as "urn:a", 0x1F, "Body". XML 1.0 forbids 0x1F in
  // a document, so the first separator is the only one.
  const size_t at = name.find(kSeparator);
  if (at == std::string_view::npos) {
    ns.clear();
    local = name;
  } else {
    ns = name.substr(0, at);
    local = name.substr(at + 1);
  }
}

void XMLCALL OnNamespaceStart(void* data, const XML_Char* prefix, const XML_Char* uri) {
  auto& b = *static_cast<Builder*>(data);
  b.pending.emplace_back(prefix ? prefix : "",
                         uri ? std::optional<std::string>(uri) : std::nullopt);
}

void XMLCALL OnStart(void* data, const XML_Char* raw_name, const XML_Char** attributes) {
  auto& b = *static_cast<Builder*>(data);
  if (++b.elements > b.limits.max_elements)
    return b.Fail("too many elements");
  // This element is not yet in open: with a limit of 32, the 32nd level passes and the 33rd fails.
  if (b.open.size() >= b.limits.max_depth)
    return b.Fail("nested too deep");

  // Bindings declared on this element, remembered so its end undoes them.
  b.shadowed_marks.push_back(b.shadowed.size());
  for (auto& [prefix, uri] : b.pending) {
    const auto it = b.prefixes.find(prefix);
    b.shadowed.emplace_back(prefix, it == b.prefixes.end() ? std::string(1, '\0') : it->second);
    // A null URI comes from xmlns="", which takes the default namespace out of scope.
    if (uri)
      b.prefixes[prefix] = *uri;
    else
      b.prefixes.erase(prefix);
  }
  b.pending.clear();

  Element e;
  SplitName(raw_name, e.ns, e.name);
  for (const XML_Char** a = attributes; *a; a += 2) {
    std::string ns, local;
    SplitName(a[0], ns, local);
    e.attributes[ns.empty() ? local : ns + " " + local] = a[1];
  }
  // Copied after the bindings above, so an element's own declarations count for the QNames in its
  // text.
  e.prefixes = b.prefixes;

  Element* added;
  if (b.open.empty()) {
    b.root = std::move(e);
    added = &*b.root;
  } else {
    b.open.back()->children.push_back(std::move(e));
    added = &b.open.back()->children.back();
  }
  b.open.push_back(added);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto& b = *static_cast<Builder*>(data);
  if (b.open.empty())
    return;
  b.open.pop_back();
  const size_t mark = b.shadowed_marks.back();
  b.shadowed_marks.pop_back();
  // Newest first, down to the size noted at this element's start, which leaves prefixes as the
  // parent had it.
  while (b.shadowed.size() > mark) {
    auto& [prefix, old] = b.shadowed.back();
    if (old == std::string(1, '\0'))
      b.prefixes.erase(prefix);
    else
      b.prefixes[prefix] = old;
    b.shadowed.pop_back();
  }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  auto& b = *static_cast<Builder*>(data);
  if (!b.open.empty())
    b.open.back()->text.append(s, static_cast<size_t>(len));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->Fail("a document type declaration");
}

}  // namespace

const Element* Element::Child(std::string_view child_ns, std::string_view child_name) const {
  for (const Element& c : children) {
    if (c.ns == child_ns && c.name == child_name)
      return &c;
  }
  return nullptr;
}

const Element* Element::FirstChild() const {
  return children.empty() ? nullptr : &children.front();
}

std::string Element::Attribute(std::string_view attribute) const {
  const auto it = attributes.find(std::string(attribute));
  return it == attributes.end() ? std::string() : it->second;
}

std::string Element::Trimmed() const {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<Element> Parse(std::string_view text, std::string* error, Limits limits) {
  const auto fail = [&](std::string why) -> std::optional<Element> {
    if (error)
      *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > limits.max_bytes)
    return fail("document too large");
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser)
    return fail("no XML parser");
  Builder b;
  b.parser = parser.get();
  b.limits = limits;
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartNamespaceDeclHandler(parser.get(), OnNamespaceStart);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  const XML_Status status =
      XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Checked before the status, because after Fail expat itself reports only that parsing was
  // aborted.
  if (!b.error.empty())
    return fail(b.error);
  if (status != XML_STATUS_OK) {
    return fail(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  if (!b.root)
    return fail("no root element");
  return std::move(b.root);
}

// Each input character is handled once, so the ampersand of an entity just written is not escaped
// again.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text is taken as it is, so trim it first: with " tt:A" the prefix looked up is " tt".
// Without a colon the default namespace applies, and if none is in scope the result is nullopt.
std::optional<std::pair<std::string, std::string>> ResolveQName(const Element& element,
                                                                std::string_view qname) {
  const size_t colon = qname.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : qname.substr(0, colon));
  const std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
  const auto it = element.prefixes.find(prefix);
  if (it == element.prefixes.end())
    return std::nullopt;
  return std::make_pair(it->second, local);
}

}  // namespace orvika::test::onvif_xml
