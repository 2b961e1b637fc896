/*
 * Maps the card structs to and from JSON. Each JsonFields returns a table that ties a key to a
 * struct member and says whether an empty value is left out; DecodeCard and CardToJson start from
 * the UIDocument table. From there the data nests: a card holds rows directly and also sections
 * that hold rows, a row holds components, and a component may hold further components. A member
 * that is missing from its table takes no part in reading or writing, so a new field has to be
 * added in both places.
 */
#include "internal/server/common/card.h"

namespace tarvik::common {

using global::JsonRecord;
using global::Write;
// Leaving out an empty value loses little, because the member defaults in card.h restore it: a
// LabelSize of 0 is not written, and a fresh component starts at 0 again. What is lost is the
// difference between a key that was absent and one that was present but empty.
constexpr auto kOmit = Write::OmitEmpty;

const JsonRecord<UIRadioOptions>& UIRadioOptions::JsonFields() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The language guards this initialisation when several threads arrive together. The other
  // tables here work the same way.
  static const JsonRecord<UIRadioOptions> r("UIRadioOptions", {
                                                                  {"text", &UIRadioOptions::Text, kOmit},
                                                                  {"value", &UIRadioOptions::Value, kOmit},
                                                              });
  return r;
}

// The key spellings are a contract with the stored layouts and the client, and they do not follow
// one style ("labelSize" but "maxrows", "value_id" for IdValue). A wrong key gives no error on
// reading: were "value_id" listed as "valueId", the stored key would count as unknown and be
// dropped, IdValue would stay empty, and writing would then leave it out too.
const JsonRecord<UIComponent>& UIComponent::JsonFields() {
  using C = UIComponent;
  // The "components" entry makes this record contain itself. Calling UIComponent::JsonFields()
  // while r is still being constructed would re-enter its own initialisation, which is undefined
  // behaviour, so nested tables may be fetched only when a value is read or written. "type" and
  // "visible" have no kOmit: a default component with only ID set to "7" is written with three
  // keys, the id, an empty "type" and a false "visible".
  static const JsonRecord<C> r("UIComponent", {
                                                  {"components", &C::Components, kOmit},
                                                  {"type", &C::Type},
                                                  {"id", &C::ID, kOmit},
                                                  {"confirmable", &C::Confirmable, kOmit},
                                                  {"lockWhileSave", &C::LockWhileSave, kOmit},
                                                  {"mode", &C::Mode, kOmit},
                                                  {"dependent", &C::Dependent, kOmit},
                                                  {"org", &C::Org, kOmit},
                                                  {"idcls", &C::IdCls, kOmit},
                                                  {"title", &C::Title, kOmit},
                                                  {"tooltip", &C::Tooltip, kOmit},
                                                  {"valuetooltip", &C::Valuetooltip, kOmit},
                                                  {"confirm", &C::Confirm, kOmit},
                                                  {"format", &C::Format, kOmit},
                                                  {"range", &C::Range, kOmit},
                                                  {"collapse", &C::Collapse, kOmit},
                                                  {"headerless", &C::Headerless, kOmit},
                                                  {"opened", &C::Opened, kOmit},
                                                  {"visible", &C::Visible},
                                                  {"readonly", &C::Readonly, kOmit},
                                                  {"action", &C::Action, kOmit},
                                                  {"reverse", &C::Reverse, kOmit},
                                                  {"label", &C::Label, kOmit},
                                                  {"labelSize", &C::LabelSize, kOmit},
                                                  {"collapsable", &C::Collapsable, kOmit},
                                                  {"expanded", &C::Expanded, kOmit},
                                                  {"height", &C::Height, kOmit},
                                                  {"width", &C::Width, kOmit},
                                                  {"offset", &C::Offset, kOmit},
                                                  {"fillable", &C::Fillable, kOmit},
                                                  {"manualReload", &C::ManualReload, kOmit},
                                                  {"autonomous", &C::Autonomous, kOmit},
                                                  {"zebraColumns", &C::ZebraColumns, kOmit},
                                                  {"name", &C::Name, kOmit},
                                                  {"titlePart", &C::TitlePart, kOmit},
                                                  {"options", &C::Options, kOmit},
                                                  {"access", &C::Access, kOmit},
                                                  {"value", &C::Value, kOmit},
                                                  {"value_id", &C::IdValue, kOmit},
                                                  {"error", &C::Error, kOmit},
                                                  {"rows", &C::Rows, kOmit},
                                                  {"maxrows", &C::MaxRows, kOmit},
                                                  {"hideMeter", &C::HideMeter, kOmit},
                                                  {"maska", &C::Maska, kOmit},
                                                  {"loading", &C::Loading, kOmit},
                                                  {"class", &C::Class, kOmit},
                                                  {"style", &C::Style, kOmit},
                                                  {"raw", &C::Raw, kOmit},
                                                  {"infodecoding", &C::InfoDecoding, kOmit},
                                                  {"elems", &C::Elems, kOmit},
                                                  {"notice", &C::Notice, kOmit},
                                                  {"showCalc", &C::ShowCalc, kOmit},
                                                  {"notRemovable", &C::NotRemovable, kOmit},
                                              });
  return r;
}

const JsonRecord<UIRow>& UIRow::JsonFields() {
  // A row without components is written as an empty object, since its only key is then left out.
  static const JsonRecord<UIRow> r("UIRow", {{"components", &UIRow::Components, kOmit}});
  return r;
}

const JsonRecord<UIComponentsLevel1>& UIComponentsLevel1::JsonFields() {
  using S = UIComponentsLevel1;
  // A section's "rows" hold the same UIRow type as the card's own "rows", so a change to the UIRow
  // table affects both.
  static const JsonRecord<S> r("UIComponentsLevel1", {
                                                         {"link", &S::Link, kOmit},
                                                         {"title", &S::Title, kOmit},
                                                         {"rows", &S::Rows, kOmit},
                                                     });
  return r;
}

const JsonRecord<UIHeaderIcon>& UIHeaderIcon::JsonFields() {
  static const JsonRecord<UIHeaderIcon> r("UIHeaderIcon", {
                                                              {"class", &UIHeaderIcon::Class, kOmit},
                                                              {"tooltip", &UIHeaderIcon::Tooltip, kOmit},
                                                          });
  return r;
}

const JsonRecord<UINav>& UINav::JsonFields() {
  // The keys match the first two of a section, but the tables cannot be shared, because each one
  // points at members of its own struct.
  static const JsonRecord<UINav> r("UINav", {
                                                {"link", &UINav::Link, kOmit},
                                                {"title", &UINav::Title, kOmit},
                                            });
  return r;
}

const JsonRecord<UIDocument>& UIDocument::JsonFields() {
  using D = UIDocument;
  // "components" means something else here than in a row or a component: it holds
  // UIComponentsLevel1 sections, not UIComponent items. "headerIcon" is the one entry without
  // kOmit, so a card with nothing set comes out as {"headerIcon":{}}. The "tabCloseConfirmButtons"
  // elements are plain JSON values, so they may be of any kind, while the typed fields refuse a
  // value of the wrong kind.
  static const JsonRecord<D> r("UIDocument", {
                                                 {"rows", &D::Rows, kOmit},
                                                 {"components", &D::Components, kOmit},
                                                 {"type", &D::Type, kOmit},
                                                 {"title", &D::Title, kOmit},
                                                 {"header", &D::Header, kOmit},
                                                 {"headerIcon", &D::HeaderIcon},
                                                 {"navs", &D::Navs, kOmit},
                                                 {"menu", &D::Menu, kOmit},
                                                 {"stage", &D::Stage, kOmit},
                                                 {"state", &D::State, kOmit},
                                                 {"tabCloseConfirmText", &D::TabCloseConfirmText, kOmit},
                                                 {"tabCloseConfirmButtons", &D::TabCloseConfirmButtons, kOmit},
                                                 {"help", &D::Help, kOmit},
                                             });
  return r;
}

// A mismatch deep in the layout fails the whole call: "width" given as the text "6" in a nested
// component is an error, not a card with Width 0. The card owns its data, so text need not outlive
// the call.
global::Expected<UIDocument> DecodeCard(std::string_view text) { return global::DecodeRecordStrict<UIDocument>(text); }

// Writes only what the tables list. A key of the stored layout that DecodeCard dropped as unknown
// does not come back, so decoding and writing a card is not a faithful copy of its source text.
global::Expected<std::string> CardToJson(const UIDocument& card) { return global::RecordToJson(card); }

}  // namespace tarvik::common
