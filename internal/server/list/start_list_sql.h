#pragma once
// The SQL of the three start lists. Each reads the access grants kept on the user's person object
// and answers one row a list entry; :userid is the user id. The lists end in a select from their
// rows (alias d), so a where-condition on q2 (and cat) may follow, then an order and a page.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::list::sql {

// Classes and objects.
inline constexpr int64_t kPersonClass = 123531;        // the person object of a user
inline constexpr int64_t kClassObjectClass = 172974;   // objects that stand for document classes
inline constexpr int64_t kServiceClass = 13000477;     // objects that stand for services
inline constexpr int64_t kRlsClass = 151531;           // the class with organisation-level rights
inline constexpr int64_t kRlsMemberClass = 164694;     // whose objects' members decide for it
inline constexpr std::string_view kReportOwner = "105d559d-bf16-452a-84b7-873ddf55265d";  // owns the report classes
inline constexpr std::string_view kBuiltInAdministrator = "4b7e2c91-d3a5-4f08-8c6e-1a9f5b3d7e20";

// Links (object_relation_count.id_prmt).
inline constexpr int64_t kGrantLink = 20000011;        // person -> organisation: struct1, struct2 hold the grants
inline constexpr int64_t kStageLink = 20000002;        // class object -> its stages, by position
inline constexpr int64_t kRlsMemberLink = 179378;
inline constexpr int64_t kFavouriteLink = 13035221;    // a favourites object -> its user (member)
inline constexpr int64_t kFavouriteClass = 13037627;   // a favourites object -> a class object
inline constexpr int64_t kFavouriteService = 13037628;
inline constexpr int64_t kFavouriteReport = 13037629;  // -> an object naming the report class

// Parameters.
inline constexpr int64_t kDocListed = 13037918;        // bool: the class is offered at all
inline constexpr int64_t kDocOnlyOneObject = 20002890;  // bool: one document per organisation
inline constexpr int64_t kDocNoCopy = 20004513;        // bool
inline constexpr int64_t kDocNoCreate = 20010075;      // bool: documents are never created here
inline constexpr int64_t kDocCategory = 20005951;      // text
inline constexpr int64_t kReportClass = 20002616;      // number: the report class of a favourite
inline constexpr int64_t kServiceListed = 13013640;    // bool
inline constexpr int64_t kServiceCategory = 20005942;  // text

// Columns q1 (id), q2 (title), q3 (organisation, "0" to be chosen, "-1" no creation),
// onlyoneobject, onlyoneobjectidorg, onlyoneobjectidobj, nocopy, cat, id_cls_obj, fav.
const std::string& DocumentClasses();
// Columns q1, q2, q3, fav.
const std::string& Reports();
// Columns q1, q2, q3, cat, fav.
const std::string& Services();

}  // namespace tarvik::list::sql
