/*
 * Parses an XML document into a tree of XmlElement through expat, and searches that tree. ParseXml
 * checks the size, hooks a TreeBuilder to the parser and feeds all bytes at once; the builder
 * keeps a stack of open elements and attaches each new one to the innermost. The first broken
 * limit stops the parse, and then no tree is returned, only the reason. Namespaces are dropped on
 * the way, so lookups go by local name.
 */
#include "net/onvif/xml_tree.h"

#include <expat.h>

#include <memory>

namespace orvika::onvif {
namespace {

std::string_view LocalName(const XML_Char* name) {
  // With a namespace separator, expat hands over "uri\x1flocal".
  std::string_view full(name);
  // XML allows no 0x1f character, so the separator cannot be part of a name or URI.
  const size_t sep = full.rfind('\x1f');
  return sep == std::string_view::npos ? full : full.substr(sep + 1);
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class TreeBuilder {
 public:
  TreeBuilder(XML_Parser parser, const XmlLimits& limits) : parser_(parser), limits_(limits) {}

  static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<TreeBuilder*>(self)->OnStart(name, atts);
  }
  static void XMLCALL End(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->OnEnd(); }
  static void XMLCALL Text(void* self, const XML_Char* s, int len) {
    static_cast<TreeBuilder*>(self)->OnText(std::string_view(s, static_cast<size_t>(len)));
  }
  // Entities can only be declared in a document type declaration, so refusing it also keeps out
  // entity expansion.
  static void XMLCALL Doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<TreeBuilder*>(self)->Stop("a document type declaration");
  }

  std::optional<XmlElement> Take() { return std::move(root_); }
  const std::string& Error() const { return error_; }

 private:
  void OnStart(const XML_Char* name, const XML_Char** atts) {
    // Checked before the push: with max_depth 2, a third nested element is refused.
    if (open_.size() >= limits_.max_depth)
      return Stop("nesting deeper than " + std::to_string(limits_.max_depth));
    if (++elements_ > limits_.max_elements)
      return Stop("more than " + std::to_string(limits_.max_elements) + " elements");
    XmlElement element;
    element.name = LocalName(name);
    for (size_t i = 0; atts[i] && atts[i + 1]; i += 2)
      element.attributes.emplace_back(std::string(LocalName(atts[i])), atts[i + 1]);
    if (open_.empty()) {
      root_ = std::move(element);
      open_.push_back(&*root_);
    } else {
      // Children are only added to the innermost open element, so pointers
      // to the elements outside it stay valid.
      open_.back()->children.push_back(std::move(element));
      open_.push_back(&open_.back()->children.back());
    }
  }

  void OnEnd() {
    // After Stop, expat may still report the end of an empty element whose start was refused and
    // never pushed. The stack may then lose an outer element, which does not matter because the
    // tree is dropped.
    if (open_.empty())
      return;
    // Trimmed only here, since the text comes in pieces and a space at the edge of one may be
    // inside the whole.
    open_.back()->text = Trimmed(open_.back()->text);
    open_.pop_back();
  }

  void OnText(std::string_view s) {
    if (open_.empty())
      return;
    std::string& text = open_.back()->text;
    if (text.size() + s.size() > limits_.max_text)
      return Stop("an element's text longer than " + std::to_string(limits_.max_text));
    text += s;
  }

  // Callbacks may still run after the parser is told to stop, so the first reason is kept.
  void Stop(std::string why) {
    if (error_.empty())
      error_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  const XmlLimits& limits_;
  std::optional<XmlElement> root_;
  std::vector<XmlElement*> open_;
  size_t elements_ = 0;
  std::string error_;
};

}  // namespace

const XmlElement* XmlElement::Child(std::string_view local) const {
  for (const XmlElement& child : children)
    if (child.name == local)
      return &child;
  return nullptr;
}

// The element itself is not looked at. The pointer is good only as long as the tree it points
// into.
const XmlElement* XmlElement::Find(std::string_view local) const {
  // Depth first, in document order.
  for (const XmlElement& child : children) {
    if (child.name == local)
      return &child;
    if (const XmlElement* deeper = child.Find(local))
      return deeper;
  }
  return nullptr;
}

// Unlike Find it goes on below a match, so nested elements of the same name are listed too, the
// outer one first.
std::vector<const XmlElement*> XmlElement::FindAll(std::string_view local) const {
  std::vector<const XmlElement*> found;
  for (const XmlElement& child : children) {
    if (child.name == local)
      found.push_back(&child);
    std::vector<const XmlElement*> deeper = child.FindAll(local);
    found.insert(found.end(), deeper.begin(), deeper.end());
  }
  return found;
}

std::optional<std::string_view> XmlElement::Attribute(std::string_view local) const {
  for (const auto& [name, value] : attributes)
    if (name == local)
      return value;
  return std::nullopt;
}

// A missing element and an empty one both give an empty string.
std::string XmlElement::TextOf(std::string_view local) const {
  const XmlElement* e = Find(local);
  return e ? e->text : std::string();
}

std::optional<XmlElement> ParseXml(std::string_view bytes, const XmlLimits& limits,
                                   std::string* error) {
  auto fail = [error](std::string why) -> std::optional<XmlElement> {
    if (error)
      *error = std::move(why);
    return std::nullopt;
  };
  if (bytes.size() > limits.max_bytes)
    return fail("larger than " + std::to_string(limits.max_bytes) + " bytes");
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, '\x1f'));
  if (!parser)
    return fail("out of memory");
  TreeBuilder builder(parser.get(), limits);
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &TreeBuilder::Start, &TreeBuilder::End);
  XML_SetCharacterDataHandler(parser.get(), &TreeBuilder::Text);
  XML_SetStartDoctypeDeclHandler(parser.get(), &TreeBuilder::Doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The size is cast to int, so max_bytes must fit one. XML_TRUE marks the last piece, which makes
  // expat report elements left open.
  const XML_Status status =
      XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  // Asked before status: after Stop expat only reports an aborted parse, while the builder knows
  // why.
  if (!builder.Error().empty())
    return fail(builder.Error());
  if (status != XML_STATUS_OK)
    return fail(std::string("not well-formed XML: ") +
                XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser.get())));
  std::optional<XmlElement> root = builder.Take();
  if (!root)
    return fail("no element");
  return root;
}

}  // namespace orvika::onvif
