#pragma once

#include <any>
#include <map>
#include <string>
#include <utility>

namespace sdbus_utils {

// Property name -> (D-Bus signature, value). Values follow the mapping of korrin/SdbusUtils.h.
using TypedPropertyMap = std::map<std::string, std::pair<std::string, std::any>>;
// Property name -> value.
using PropertyMap = std::map<std::string, std::any>;

}  // namespace sdbus_utils
