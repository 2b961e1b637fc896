#pragma once
// The two API description documents ("v2", "v3"), written from the routes the router really
// holds, so they never drift from the code.

#include <string>
#include <vector>

namespace tarvik::docs {

// One registered operation as the router lists it.
struct Operation {
  std::string method;   // "GET", "POST", ...
  std::string path;     // full path with ":name" and "*name" segments: "/api/v2/documents/:idDoc"
  std::string name;     // the handler's name: "GetDocument"
  std::string summary;  // the operation's summary for the viewer; the name when empty
  bool authenticated = false;  // behind the authentication middleware
};

struct Instance {
  std::string name;         // "v2"
  std::string version;      // "2.3.5"
  std::string basePath;     // "/api/v2"
};

// The instance's fixed fields.
const Instance& V2();
const Instance& V3();
// V2() or V3() by name; nullptr for another name.
const Instance* Find(const std::string& name);

// The Swagger 2.0 document of the operations under the instance's base path.
std::string Describe(const Instance& instance, const std::vector<Operation>& operations);

}  // namespace tarvik::docs
