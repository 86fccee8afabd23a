/*
 * Defines the defaulted constructors, copy assignment and destructor of the configuration source
 * base class out of line.
 */
#include "zirpa/mce_config_source.h"

namespace zirpa {

MCEConfigSource::MCEConfigSource() = default;
MCEConfigSource::MCEConfigSource(const MCEConfigSource&) = default;
MCEConfigSource& MCEConfigSource::operator=(const MCEConfigSource&) = default;
MCEConfigSource::~MCEConfigSource() = default;

}  // namespace zirpa
