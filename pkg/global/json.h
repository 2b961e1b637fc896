#pragma once
// The one JSON text writer of the program. Objects keep their insertion order; numbers are written
// as the clients expect: integers as integers, doubles in the shortest form that reads back
// exactly, in plain notation from 1e-6 up to 1e21 and with an exponent outside ("1e+21",
// "1e-7"). NaN and infinities have no JSON form and make the writing fail.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

// Appends the JSON text of v to out; on failure out holds an unspecified prefix.
Status AppendJson(std::string& out, const boost::json::value& v);
Expected<std::string> ToJson(const boost::json::value& v);
// As AppendJson, with the keys of every object written in sorted (byte) order: the form of a
// value whose objects are maps, such as the cells of a table row.
Status AppendJsonSorted(std::string& out, const boost::json::value& v);
Status AppendJsonSorted(std::string& out, const boost::json::object& o);

// Pieces for writers that stream large answers without building a tree.
void AppendJsonString(std::string& out, std::string_view s);
Status AppendJsonDouble(std::string& out, double d);

// Parses JSON text; the error names the place where parsing stopped.
Expected<boost::json::value> ParseJson(std::string_view text);
// The same into the given storage (a short-lived arena for a value that is read and dropped).
Expected<boost::json::value> ParseJson(std::string_view text, boost::json::storage_ptr storage);

// Reads the text member key of o into out; a missing member or null leaves out as it is, a value
// of another kind is the error "\"key\" is not a text".
Status ReadJsonText(const boost::json::object& o, std::string_view key, std::string& out);

// A decoded JSON value as ToString writes it, the one form in which a value the database
// answered becomes a message: a text as it is, an integer in decimal, any other number in fixed
// notation with 16 decimals; flags, lists, maps and null the empty text.
std::string JsonToString(const boost::json::value& v);

}  // namespace tarvik::global
