// The chart records both ways: what is kept, dropped, defaulted and in which order it is written.

#include <gtest/gtest.h>

#include "internal/server/services/gantt/chart.h"

namespace tarvik::services::gantt {
namespace {

// Returns an empty string when writing fails, so the caller's comparison fails as well and shows
// which record it was.
template <class T>
std::string Written(const T& record) {
  auto json = global::RecordToJson(record);
  EXPECT_TRUE(json.ok());
  return json.ok() ? *json : std::string();
}

TEST(GanttChart, AnEmptyChartGetsOnlyTheDefaults) {
  // Only members with a default, plus allowAdd and the two lists, appear for an untouched chart.
  // The lists come out as [] and not null, while options such as gridSize or undo are left out
  // altogether.
  GanttChart chart;
  SetGanttChartDefaults(chart);
  EXPECT_EQ(Written(chart), R"({"allowAdd":false,"axis":[],"grid":true,"highlightOnHover":true,"isMagnetic":true,)"
                            R"("rowHeight":40,"rowLabelWidth":200,"rows":[],)"
                            R"("tooltipFormat":"{start} - {end} продолжительность {duration}"})");
}

TEST(GanttChart, SetOptionsStayAndUnknownKeysGo) {
  // Keys in an order of their own (as jsonb gives them), one unknown at every level.
  auto decoded = global::DecodeRecordStrict<GanttChart>(R"({
    "x": 1, "undo": false, "grid": false, "rowHeight": 0, "idVersion": "", "tooltipFormat": "",
    "selectedBars": {"b": [2, {"z": 1, "a": 2}], "a": null}, "highlightedDays": ["01.02.2024"],
    "gridSize": 0, "allowAdd": true, "highlighted": [3, -4], "chartEnd": "2024-02-01 00:00",
    "axis": [{"units": 7, "label": "Пн", "footer": "f", "y": 0}],
    "rows": [{"bars": [{"menu": [{"title": "Разделить", "type": "split", "id": "m1", "highlight": [5], "q": 1}],
                        "barEnd": {"day": "d2", "offset": 0.5}, "label": "b1", "group": "g", "ganttBarConfig": {"z": 1, "a": {"y": 2, "b": 3}}}],
              "label": [{"title": "Ряд", "tooltip": "t"}], "threadId": "1", "style": {}, "w": true},
             {"label": "Пусто"}]})");
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  // Defaults go in after decoding and fill only what the input left out. The sent rowHeight 0,
  // grid false and empty tooltipFormat stay, while the missing rowLabelWidth becomes 200.
  SetGanttChartDefaults(*decoded);
  // Members follow the record's own order, whatever the input's. Free-form values keep all their
  // keys but sorted at each level, so {"z":1,"a":{"y":2,"b":3}} becomes {"a":{"b":3,"y":2},"z":1}.
  // The empty style is dropped, and a row sent without bars gets null there, unlike the chart's
  // own lists.
  EXPECT_EQ(Written(*decoded),
            R"({"allowAdd":true,"axis":[{"label":"Пн","units":7,"footer":"f"}],"chartEnd":"2024-02-01 00:00","grid":false,)"
            R"("gridSize":0,"highlighted":[3,-4],"highlightOnHover":true,"isMagnetic":true,"rowHeight":0,"rowLabelWidth":200,)"
            R"("rows":[{"label":[{"title":"Ряд","tooltip":"t"}],"bars":[{"label":"b1","barStart":null,)"
            R"("barEnd":{"day":"d2","offset":0.5},"group":"g","ganttBarConfig":{"a":{"b":3,"y":2},"z":1},)"
            R"("menu":[{"id":"m1","type":"split","title":"Разделить","highlight":[5]}]}],"threadId":"1"},)"
            R"({"label":"Пусто","bars":null}],"tooltipFormat":"","undo":false,"idVersion":"",)"
            R"("selectedBars":{"a":null,"b":[2,{"a":2,"z":1}]},"highlightedDays":["01.02.2024"]})");
}

TEST(GanttChart, IntegersAndListsMustBeOfTheirKind) {
  // An integer must be written without fraction or exponent, so 1e3 is refused although it equals
  // 1000. 9223372036854775808 is one more than a signed 64-bit integer holds. A wrong type deep
  // inside a bar fails the whole chart, and the top level has to be an object.
  for (const char* text : {R"({"rowHeight":"40"})", R"({"rowHeight":1.5})", R"({"rowHeight":1e3})",
                           R"({"gridSize":9223372036854775808})", R"({"rows":{}})", R"({"grid":"true"})",
                           R"({"highlighted":[1,"2"]})", R"({"rows":[{"bars":[{"label":5}]}]})", "[]", "nonsense"})
    EXPECT_FALSE(global::DecodeRecordStrict<GanttChart>(text).ok()) << text;
  // The lowest signed 64-bit value still fits, and null is accepted where a list is expected.
  EXPECT_TRUE(global::DecodeRecordStrict<GanttChart>(R"({"rowHeight":-9223372036854775808,"rows":null})").ok());
}

TEST(GanttChangesPayload, AnEmptyBodyIsWrittenInItsZeroForm) {
  auto decoded = global::DecodeRecordStrict<GanttChangesPayload>(R"({"typeChange":"x","other":1})");
  ASSERT_TRUE(decoded.ok());
  // The decoded "x" gives way to the value set here. The rest shows the zero form: strings such as
  // idObj are written empty, the menu and the main bar are written with their empty members, and
  // optional ones such as idPrmt, changedBars and barSplit are absent.
  decoded->TypeChange = "click";
  EXPECT_EQ(Written(*decoded), R"({"idObj":"","idService":"","idGrown":"","params":null,)"
                               R"("menu":{"id":"","type":"","title":""},)"
                               R"("changedMainBar":{"label":"","barStart":null,"barEnd":null,"group":"","menu":null},)"
                               R"("typeChange":"click"})");
}

TEST(GanttChangesPayload, EverythingSetIsPassedOnInOrder) {
  // The keys stand in exactly the reverse of the written order, so the result cannot come from
  // keeping the input's order.
  auto decoded = global::DecodeRecordStrict<GanttChangesPayload>(R"({
    "value": {"b": 1, "a": [false]}, "selectedFromDialog": "s", "idVersion": "", "barJoinWithRight": true,
    "barMoveToThread": "2", "barSplit": "2024-01-01 10:00", "changedBars": [{"id": "b2", "label": "", "menu": []}],
    "changedMainBar": {"id": "b1", "barStart": "d1", "tooltip": "t"}, "menu": {"id": "m", "type": "open", "id_obj": "o"},
    "params": {"z": 1, "a": {"d": 1, "c": 2}}, "idGrown": "g", "idService": "s1", "idPrmt": "p", "idObj": "o1"})");
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  // An optional member that was sent stays even when empty, as idVersion does, and typeChange,
  // which was not sent, is left out. The changed bar keeps its empty menu as [], while the main
  // bar, sent without one, gets null.
  EXPECT_EQ(Written(*decoded),
            R"({"idObj":"o1","idPrmt":"p","idService":"s1","idGrown":"g","params":{"a":{"c":2,"d":1},"z":1},)"
            R"("menu":{"id":"m","type":"open","title":"","id_obj":"o"},)"
            R"("changedMainBar":{"id":"b1","label":"","barStart":"d1","barEnd":null,"tooltip":"t","group":"","menu":null},)"
            R"("changedBars":[{"id":"b2","label":"","barStart":null,"barEnd":null,"group":"","menu":[]}],)"
            R"("barSplit":"2024-01-01 10:00","barMoveToThread":"2","barJoinWithRight":true,"idVersion":"",)"
            R"("selectedFromDialog":"s","value":{"a":[false],"b":1}})");
}

}  // namespace
}  // namespace tarvik::services::gantt
