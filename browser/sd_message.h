// One Stream Deck function (a message kind 1 to 21) with the last known state of that function,
// and the scripts it runs in the web application.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace client {
class MainContext;
}

namespace orvik {

class sdMessage {
 public:
  sdMessage(std::int32_t kind, std::int32_t option_value);

  std::int32_t GetOptionValue() const { return option_value_; }
  std::int32_t GetKind() const { return kind_; }
  std::int32_t GetBooleanState() const { return boolean_state_; }
  float GetRotation() const { return rotation_; }
  float GetOpacity() const { return opacity_; }
  float GetEffectValue() const { return effect_value_; }
  float GetScale() const { return scale_; }
  float GetCameraZoom() const { return camera_zoom_; }
  float GetEnhancement() const { return enhancement_; }
  bool HasValue() const { return has_value_; }
  const std::string& GetStringValue() const { return string_value_; }
  const std::string& GetContext() const { return context_; }
  const std::string& GetUniqueId() const { return unique_id_; }
  const std::string& GetSpecial() const { return special_; }

  void SetOptionValue(std::int32_t value) { option_value_ = value; }
  void SetBoolean(bool value) { boolean_state_ = value ? 1 : 0; }
  void Toggle() { boolean_state_ = boolean_state_ == 0 ? 1 : 0; }
  void SetContext(std::string context) { context_ = std::move(context); }
  void SetHasValue(bool has_value) { has_value_ = has_value; }
  void SetStringValue(std::string value) { string_value_ = std::move(value); }
  void SetRotation(float x, bool is_delta);
  void SetOpacity(float x, bool is_delta);
  void SetEffectValue(float x, bool is_delta);
  void SetScale(float x, bool is_delta);
  void SetCameraZoom(float x, bool is_delta);
  void SetEnhancement(float x, bool is_delta);

  // Updates the message from the "properties" of a parsed plug-in line; throws
  // nlohmann::json::exception for members of the wrong type.
  void ApplyProperties(const nlohmann::json& line);
  // Runs the message's script in the web application.
  void ApplyToWebApp(client::MainContext* context);
  // The awaited read of the message's property, answered through window.orvik_nativeCallback.
  std::string BuildReadScript(bool use_context_as_call_id, bool use_special_name) const;
  // Sends the read script (kinds other than 0, 10 and 11) with the unique id as call id.
  void RequestValue(client::MainContext* context, bool use_special_name);
  // The script ApplyToWebApp runs; empty for kind 0.
  std::string BuildApplyScript() const;

 private:
  std::int32_t option_value_;
  std::int32_t kind_;
  std::int32_t boolean_state_ = -1;
  float rotation_ = 0;
  float opacity_ = 1.0f;
  float effect_value_ = 0.5f;
  float scale_ = 1.0f;
  float camera_zoom_ = 1.0f;
  float enhancement_ = 0;
  bool has_value_ = false;
  std::string string_value_;
  std::string context_;
  std::string unique_id_;
  std::string special_;
};

using sdMessageTable = std::unordered_map<std::int32_t, std::shared_ptr<sdMessage>>;

// Sends "execute_javascript" with the script to the main frame of the active browser; nothing
// without one.
void SendScriptToWebApp(client::MainContext* context, const std::string& script);

}  // namespace orvik
