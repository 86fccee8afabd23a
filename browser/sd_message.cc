/*
 * Turns plug-in input into JavaScript for the web application and keeps the last known state of
 * each function. ApplyProperties reads a parsed line into the fields, BuildApplyScript renders the
 * fields as a script, and ApplyToWebApp sends it to the renderer through SendScriptToWebApp. In
 * the other direction RequestValue sends a read script whose result comes back later through a
 * callback, matched by call id. Applying properties must therefore come before building the
 * script.
 */
#include "browser/sd_message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>

#include "browser/js_literal.h"
#include "browser/main_context.h"
#include "browser/stream_deck_tables.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace orvik {

namespace {

constexpr char kScriptObject[] = "VuroveRudizu.";
constexpr char kRecordingScript[] =
    "if (VuroveRudizu.isRecording) { VuroveRudizu.pauseRecording();} else "
    "{VuroveRudizu.startOrResumeRecording();}";
constexpr char kRoomsName[] = "demo_rooms";
constexpr char kToggleMediaName[] = "VuroveRudizu.toggleMedia";

std::atomic<std::uint64_t> g_message_counter{0};

// Joins a steady clock reading and a process-wide counter; the counter keeps messages apart that
// are created within the same clock reading.
std::string NewUniqueId() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return std::to_string(ns) + std::to_string(g_message_counter++);
}

// The text differs in nature by kind: a complete script for recording, a bare member name for
// rooms, and a full function path for media, to which BuildApplyScript adds the argument.
std::string Special(std::int32_t kind) {
  switch (kind) {
    case sdActionToggleRecording: return kRecordingScript;
    case sdActionSwitchRoom: return kRoomsName;
    case sdActionSwitchMedia: return kToggleMediaName;
    default: return {};
  }
}

// The argument order matters for NaN: std::max(low, NaN) compares false and returns low, so a NaN
// ends as the lower bound and is not stored.
float Clamp(float value, float low, float high) { return std::min(high, std::max(low, value)); }

// Default stream formatting keeps six significant digits, and a whole number has no decimal point:
// 1.0f becomes "1".
std::string FloatText(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string PropertyName(std::int32_t kind) { return std::string(sdPropertyByKind[kind]); }

}  // namespace

sdMessage::sdMessage(std::int32_t kind, std::int32_t option_value)
    : option_value_(option_value), kind_(kind), unique_id_(NewUniqueId()), special_(Special(kind)) {}

// Wraps into (0, 360] from above and [0, 360) from below, as subtracting or adding whole turns
// does, in bounded steps whatever the size; a value that is not finite is refused.
void sdMessage::SetRotation(float x, bool is_delta) {
  float value = is_delta ? rotation_ + x : x;
  // The previous rotation stays in place here.
  if (!std::isfinite(value)) return;
  if (value > 360) {
    value = std::fmod(value, 360.0f);
    // A whole number of turns from above ends at 360 and not at 0: 720 gives 360, while 370 gives
    // 10.
    if (value == 0) value = 360;
  } else if (value < 0) {
    value = std::fmod(value, 360.0f);
    // fmod keeps the sign, so -30 becomes 330; -360 leaves negative zero, which is replaced by a
    // plain 0.
    value = value < 0 ? value + 360 : 0.0f;
  }
  rotation_ = value;
}

// A delta counts in hundredths and is divided here, while an absolute x is already a fraction
// because ApplyProperties divided it. From 0.5, a delta of 10 gives 0.6; the setters below for
// effect, scale, zoom and enhancement work the same way.
void sdMessage::SetOpacity(float x, bool is_delta) { opacity_ = Clamp(is_delta ? opacity_ + x / 100 : x, 0, 1); }
void sdMessage::SetEffectValue(float x, bool is_delta) {
  effect_value_ = Clamp(is_delta ? effect_value_ + x / 100 : x, 0, 1);
}
void sdMessage::SetScale(float x, bool is_delta) { scale_ = Clamp(is_delta ? scale_ + x / 100 : x, 0, 1); }
void sdMessage::SetCameraZoom(float x, bool is_delta) {
  // The zoom cannot leave 1.0 to 1.2: a delta of 30 from 1.0 would be 1.3 and is stored as 1.2.
  camera_zoom_ = Clamp(is_delta ? camera_zoom_ + x / 100 : x, 1.0f, 1.2f);
}
void sdMessage::SetEnhancement(float x, bool is_delta) {
  enhancement_ = Clamp(is_delta ? enhancement_ + x / 100 : x, 0, 1);
}

void sdMessage::ApplyProperties(const nlohmann::json& line) {
  // Static because the reference below needs an object that outlives the expression; a line
  // without "properties" is then handled like one with an empty object.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto it = line.find("properties");
  const nlohmann::json& properties = it == line.end() ? kEmpty : *it;
  switch (kind_) {
    case sdActionNextSlide:
    case sdActionPreviousSlide:
      return;
    case sdActionPresenterMask:
      if (properties.is_object() && properties.contains("value")) {
        option_value_ = sdShapeNumberByName[properties.at("value").get_ref<const std::string&>()];
      }
      return;
    case sdActionToggleCamera:
    case sdActionToggleMic:
    case sdActionToggleBigHands:
    case sdActionToggleSlide:
    case sdActionPresenterFullScreen:
    case sdActionToggleBackground:
    case sdActionToggleMirrorVideo:
      // Needs no properties, as it flips the last known state. The initial -1 (unknown) becomes 0,
      // so the first script after it assigns false.
      Toggle();
      return;
    default:
      break;
  }
  const bool has = properties.is_object();
  const bool reset = has && properties.contains("reset");
  bool is_delta = false;
  float x = 0;
  std::string text;
  bool have_number = false;
  if (has && properties.contains("delta")) {
    is_delta = true;
    const nlohmann::json& delta = properties.at("delta");
    // A boolean delta is accepted as a step of 1 or 0, since get<float>() is not relied on for it.
    x = delta.is_boolean() ? (delta.get<bool>() ? 1.0f : 0.0f) : delta.get<float>();
    have_number = true;
  }
  if (has && properties.contains("value")) {
    const nlohmann::json& value = properties.at("value");
    if (value.is_number()) {
      // Absolute numbers arrive in hundredths: 75 becomes 0.75.
      x = value.get<float>() / 100;
      have_number = true;
    } else if (value.is_string()) {
      text = value.get<std::string>();
    }
  }
  if (!have_number) x = 0;
  switch (kind_) {
    case sdActionPresenterRotation:
      // The sign is turned before the value is applied: a delta of 15 from 0 gives -15, which
      // SetRotation wraps to 345.
      SetRotation(-(reset ? 0 : x), is_delta);
      break;
    case sdActionPresenterScale:
      // With "reset" and no "delta", the function's starting value is passed as an absolute one;
      // the cases below do the same with their own defaults, such as 0.5 for the effect value.
      SetScale(reset ? 1 : x, is_delta);
      break;
    case sdActionCameraZoom:
      SetCameraZoom(reset ? 1 : x, is_delta);
      break;
    case sdActionPresenterOpacity:
      SetOpacity(reset ? 1 : x, is_delta);
      break;
    case sdActionPresenterEffectValue:
      SetEffectValue(reset ? 0.5f : x, is_delta);
      break;
    case sdActionPresenterEnhancement:
      SetEnhancement(reset ? 0 : x, is_delta);
      break;
    case sdActionPresenterEffect:
      // Holds finished script text, not the raw string: either the word null or a quoted literal,
      // so BuildApplyScript can append it unchanged.
      string_value_ = text.empty() ? "null" : JsStringLiteral(text, '\'');
      break;
    case sdActionSwitchRoom:
    case sdActionSwitchMedia:
      // context_ has two roles, told apart by has_value_: the call id for a read, or the chosen
      // value to set. "value" is looked at second so that it wins when both are present.
      if (has && properties.contains("context")) {
        context_ = properties.at("context").get<std::string>();
        has_value_ = false;
      }
      if (has && properties.contains("value") && properties.at("value").is_string()) {
        has_value_ = true;
        context_ = properties.at("value").get<std::string>();
      }
      break;
    default:
      break;
  }
}

std::string sdMessage::BuildApplyScript() const {
  const std::string property = kScriptObject + PropertyName(kind_);
  switch (kind_) {
    case sdActionPresenterMask: {
      std::string script = kScriptObject + PropertyName(kind_);
      // With option 0 the script stays the bare property expression, without an assignment.
      if (option_value_ != 0) script += "=" + std::string(sdShapeLiteralByNumber[option_value_]);
      return script;
    }
    case sdActionPresenterOpacity: return property + "=" + FloatText(opacity_);
    case sdActionPresenterRotation: return property + "=" + FloatText(rotation_);
    case sdActionPresenterScale: return property + "=" + FloatText(scale_);
    case sdActionPresenterEnhancement: return property + "=" + FloatText(enhancement_);
    case sdActionCameraZoom: return property + "=" + FloatText(camera_zoom_);
    case sdActionPresenterEffectValue: return property + "=" + FloatText(effect_value_);
    case sdActionToggleCamera:
    case sdActionToggleMic:
    case sdActionToggleBigHands:
    case sdActionToggleSlide:
    case sdActionPresenterFullScreen:
    case sdActionToggleBackground:
    case sdActionToggleMirrorVideo:
      // Only state 1 gives true; the unknown state -1 is written as false.
      return property + "=" + (boolean_state_ == 1 ? "true" : "false");
    case sdActionNextSlide:
    case sdActionPreviousSlide:
      return property;
    case sdActionPresenterEffect: return property + "=" + string_value_;
    case sdActionToggleRecording: return special_;
    case sdActionPresenterEffects: return property;
    case sdActionSwitchRoom:
      if (has_value_) return property + "=" + JsStringLiteral(context_, '\'');
      // Without a chosen value the message is a question: the current value is read and answered
      // under the plug-in's context as call id.
      return BuildReadScript(true, false);
    case sdActionSwitchMedia:
      if (has_value_) return special_ + "(" + JsStringLiteral(context_, '\'') + ")";
      return BuildReadScript(true, false);
    default:
      return {};
  }
}

void sdMessage::ApplyToWebApp(client::MainContext* context) {
  const std::string script = BuildApplyScript();
  if (!script.empty()) SendScriptToWebApp(context, script);
}

std::string sdMessage::BuildReadScript(bool use_context_as_call_id, bool use_special_name) const {
  // The name is put behind the script object's prefix, so a special name used here has to be a
  // bare member name, like the one for rooms.
  const std::string name = use_special_name ? special_ : PropertyName(kind_);
  const std::string call_id = JsStringLiteral(use_context_as_call_id ? context_ : unique_id_, '"');
  // The await lets the property yield a promise as well as a plain value, and the result is turned
  // into JSON only once it is settled.
  return "async function orvik_runNative() { const orvik_read = () => { return " + std::string(kScriptObject) +
         name + "; }; const orvik_result = await orvik_read(); window.orvik_nativeCallback(" + call_id +
         ", JSON.stringify(orvik_result)); } orvik_runNative();";
}

void sdMessage::RequestValue(client::MainContext* context, bool use_special_name) {
  if (kind_ == sdActionNone || kind_ == sdActionNextSlide || kind_ == sdActionPreviousSlide) return;
  SendScriptToWebApp(context, BuildReadScript(false, use_special_name));
}

void SendScriptToWebApp(client::MainContext* context, const std::string& script) {
  if (!context) return;
  CefRefPtr<CefBrowser> browser = context->GetActiveBrowser();
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("execute_javascript");
  message->GetArgumentList()->SetString(0, script);
  // The script runs in the renderer process and nothing is returned here; a value can come back
  // only through the callback in the read script.
  frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace orvik
