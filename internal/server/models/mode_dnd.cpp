/*
 * Writes a do-not-disturb record as a JSON object, empty texts included.
 */
#include "internal/server/models/mode_dnd.h"

#include <boost/json/object.hpp>

namespace tarvik::models {

boost::json::value ToJsonValue(const ModeDND& m) {
  return boost::json::object{{"system", m.System}, {"messenger", m.Messenger}};
}

}  // namespace tarvik::models
