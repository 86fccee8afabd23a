// Fixed tables of the Stream Deck link: action kinds, plug-in action identifiers, web-application
// property names, presenter-mask shapes, and the handshake keys.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace orvik {

// The numbers are the keys of sdPropertyByKind and the values of sdKindByActionId, which repeat
// them as plain integers, so a new or changed kind must be carried into both tables. sdActionNone
// must stay 0, because 0 is also what sdKindByActionId gives for an unknown identifier.
enum sdActionKind : std::int32_t {
  sdActionNone = 0,
  sdActionPresenterMask = 1,
  sdActionPresenterOpacity = 2,
  sdActionPresenterRotation = 3,
  sdActionPresenterScale = 4,
  sdActionPresenterEnhancement = 5,
  sdActionCameraZoom = 6,
  sdActionToggleCamera = 7,
  sdActionToggleMic = 8,
  sdActionToggleBigHands = 9,
  sdActionNextSlide = 10,
  sdActionPreviousSlide = 11,
  sdActionToggleSlide = 12,
  sdActionSwitchRoom = 13,
  sdActionPresenterFullScreen = 14,
  sdActionToggleBackground = 15,
  sdActionToggleMirrorVideo = 16,
  sdActionPresenterEffect = 17,
  sdActionPresenterEffectValue = 18,
  sdActionToggleRecording = 19,
  // Does not survive a round trip through the tables: 20 gives "presenter_effects", that property
  // gives "app.orvik.presentereffect", and that identifier gives 17.
  sdActionPresenterEffects = 20,
  sdActionSwitchMedia = 21,
};

// A read-only table sorted by key. A lookup of a missing key gives the empty value (empty text or
// 0) and changes nothing.
template <typename Key, typename Value, std::size_t N>
class sdTable {
 public:
  using Row = std::pair<Key, Value>;
  // Copies the rows as they come, without sorting them. N must match the number of rows: with a
  // larger N, std::array fills the end with empty keys, which sorted() then reports as out of
  // order.
  constexpr explicit sdTable(const std::array<Row, N>& rows) : rows_(rows) {}

  // lower_bound stops at the first key not less than the one sought, so the equality test is
  // needed to keep a missing key from getting its neighbour's value. For "oval",
  // sdShapeNumberByName stops at "rectangle", the keys differ, and the result is 0; for "triangle"
  // the search reaches the end, also giving 0.
  constexpr Value operator[](const Key& key) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), key,
                               [](const Row& row, const Key& k) { return row.first < k; });
    return it != rows_.end() && it->first == key ? it->second : Value{};
  }
  // Tells a missing key from a stored empty value, which operator[] cannot: sdShapeNumberByName
  // gives 0 for both "" and "oval", but contains only "". The Value in the probe row is a filler,
  // since the comparison looks at keys alone.
  constexpr bool contains(const Key& key) const {
    return std::binary_search(rows_.begin(), rows_.end(), Row{key, Value{}},
                              [](const Row& a, const Row& b) { return a.first < b.first; });
  }
  constexpr std::size_t size() const { return N; }
  // Demands strictly rising keys, so a duplicate key fails as well as a misplaced one. Tables of
  // no rows or one row pass.
  constexpr bool sorted() const {
    for (std::size_t i = 1; i < N; ++i)
      if (!(rows_[i - 1].first < rows_[i].first)) return false;
    return true;
  }

 private:
  std::array<Row, N> rows_;
};

using namespace std::string_view_literals;

// Action kind to the web application's name (kinds 10 and 11 are call expressions).
inline constexpr sdTable<std::int32_t, std::string_view, 22> sdPropertyByKind{{{
    {0, ""sv},
    {1, "presenter_mask"sv},
    {2, "presenter_opacity"sv},
    {3, "presenter_rotation"sv},
    {4, "presenter_scale"sv},
    {5, "presenter_enhancement"sv},
    {6, "camera_zoom"sv},
    {7, "camera_enabled"sv},
    {8, "microphone_enabled"sv},
    {9, "bigHands_enabled"sv},
    {10, "selectNextSlide()"sv},
    {11, "selectPreviousSlide()"sv},
    {12, "slide_selected"sv},
    {13, "room"sv},
    {14, "presenter_fullScreen"sv},
    {15, "room_hidden"sv},
    {16, "presenter_mirrorVideo"sv},
    {17, "presenter_effect"sv},
    {18, "presenter_effect_value"sv},
    {19, "isRecording"sv},
    {20, "presenter_effects"sv},
    {21, "media"sv},
}}};

// Plug-in action identifier to action kind.
inline constexpr sdTable<std::string_view, std::int32_t, 22> sdKindByActionId{{{
    {""sv, 0},
    {"app.orvik.camerazoom"sv, 6},
    {"app.orvik.nextslide"sv, 10},
    {"app.orvik.presentereffect"sv, 17},
    {"app.orvik.presentereffects"sv, 20},
    {"app.orvik.presentereffectvalue"sv, 18},
    {"app.orvik.presenterenhancement"sv, 5},
    {"app.orvik.presenterfullscreen"sv, 14},
    {"app.orvik.presentermask"sv, 1},
    {"app.orvik.presenteropacity"sv, 2},
    {"app.orvik.presenterrotation"sv, 3},
    {"app.orvik.presenterscale"sv, 4},
    {"app.orvik.previousslide"sv, 11},
    {"app.orvik.switchmedia"sv, 21},
    {"app.orvik.switchroom"sv, 13},
    {"app.orvik.togglebackground"sv, 15},
    {"app.orvik.togglebighands"sv, 9},
    {"app.orvik.togglecamera"sv, 7},
    {"app.orvik.togglemic"sv, 8},
    {"app.orvik.togglemirrorvideo"sv, 16},
    {"app.orvik.togglerecording"sv, 19},
    {"app.orvik.toggleslide"sv, 12},
}}};

// Web-application property to plug-in action identifier; no rows for the two commands, and
// "presenter_effects" leads to the same action as "presenter_effect".
inline constexpr sdTable<std::string_view, std::string_view, 20> sdActionIdByProperty{{{
    {""sv, ""sv},
    {"bigHands_enabled"sv, "app.orvik.togglebighands"sv},
    {"camera_enabled"sv, "app.orvik.togglecamera"sv},
    {"camera_zoom"sv, "app.orvik.camerazoom"sv},
    {"isRecording"sv, "app.orvik.togglerecording"sv},
    {"media"sv, "app.orvik.switchmedia"sv},
    {"microphone_enabled"sv, "app.orvik.togglemic"sv},
    {"presenter_effect"sv, "app.orvik.presentereffect"sv},
    {"presenter_effect_value"sv, "app.orvik.presentereffectvalue"sv},
    {"presenter_effects"sv, "app.orvik.presentereffect"sv},
    {"presenter_enhancement"sv, "app.orvik.presenterenhancement"sv},
    {"presenter_fullScreen"sv, "app.orvik.presenterfullscreen"sv},
    {"presenter_mask"sv, "app.orvik.presentermask"sv},
    {"presenter_mirrorVideo"sv, "app.orvik.togglemirrorvideo"sv},
    {"presenter_opacity"sv, "app.orvik.presenteropacity"sv},
    {"presenter_rotation"sv, "app.orvik.presenterrotation"sv},
    {"presenter_scale"sv, "app.orvik.presenterscale"sv},
    {"room"sv, "app.orvik.switchroom"sv},
    {"room_hidden"sv, "app.orvik.togglebackground"sv},
    {"slide_selected"sv, "app.orvik.toggleslide"sv},
}}};

// Shape number to the shape's name as a quoted script literal.
inline constexpr sdTable<std::int32_t, std::string_view, 4> sdShapeLiteralByNumber{{{
    {0, ""sv},
    {1, "'rectangle'"sv},
    {2, "'circle'"sv},
    {3, "'silhouette'"sv},
}}};

// Bare shape name to shape number.
inline constexpr sdTable<std::string_view, std::int32_t, 4> sdShapeNumberByName{{{
    {""sv, 0},
    {"circle"sv, 2},
    {"rectangle"sv, 1},
    {"silhouette"sv, 3},
}}};

// Both lookups are binary searches and would miss rows in an unsorted table, so a wrong order
// stops the build here. Text keys sort by character code, not by alphabet:
// "presenter_effect_value" comes before "presenter_effects" because "_" is lower than "s", and
// capitals come before both.
static_assert(sdPropertyByKind.sorted() && sdKindByActionId.sorted() &&
              sdActionIdByProperty.sorted() && sdShapeLiteralByNumber.sorted() &&
              sdShapeNumberByName.sorted());

// Handshake of every plug-in connection.
inline constexpr char sdHandshakeKey[] = "handshake";
inline constexpr char sdApiVersionKey[] = "apiVersion";
// Kept as text, not as a number.
inline constexpr char sdApiVersion[] = "1";
inline constexpr char sdAppVersionKey[] = "appVersion";
inline constexpr char sdPluginVersionKey[] = "pluginVersion";

}  // namespace orvik
