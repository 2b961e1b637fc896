/*
 * Describes each request payload as a struct of texts plus a static table that ties every text to
 * its JSON key, validation rules and message. Generic code can walk Fields() and reach the values
 * through the member pointers, so a payload needs no checking code of its own. Validate only hands
 * the record to the Validator, and the rules run there. A text added to a struct takes part in
 * this only once it also has a table entry.
 */
#pragma once
// The API payload records that handlers decode from request bodies and validate: text fields
// with their JSON keys, rule lists and messages for the user.

#include <array>
#include <string>
#include <string_view>

#include "internal/server/models/validator.h"

namespace tarvik::models {

// Shown to the user in Russian: the field is mandatory. It goes with the entries whose rule list
// starts with "required", apart from GetFieldsPayload.
inline constexpr std::string_view kMsgRequired = "Поле является обязательным";
// Shown to the user in Russian: wrong format. It goes with the entries whose only rule is "sha256"
// or "uuid".
inline constexpr std::string_view kMsgBadFormat = "Неверный формат";

// The pattern the other payloads follow: the texts, the type name, the field table and the
// forwarding Validate.
struct CreateTokenPayload {
  std::string Name;
  std::string UserPassword;

  static constexpr std::string_view kTypeName = "CreateTokenPayload";
  // The table is a function-local static, built on the first call, with initialisation that is
  // thread-safe by the language. The returned reference therefore stays valid between calls, and
  // callers share one copy.
  static const std::array<Field<CreateTokenPayload>, 2>& Fields() {
    // Each entry gives the member's name, its JSON key, the comma-separated rules, the message and
    // the member pointer. The outer braces belong to std::array and the inner ones to the array
    // inside it. The size stands here and in the return type, so both change together with the
    // entries.
    static const std::array<Field<CreateTokenPayload>, 2> fields{{
        {"Name", "name", "required", kMsgRequired, &CreateTokenPayload::Name},
        {"UserPassword", "userPassword", "sha256", kMsgBadFormat, &CreateTokenPayload::UserPassword},
    }};
    return fields;
  }
  // Validate is const and returns the Validator's status as it is; the record is not altered.
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The JSON key of NewPassHash is "newHash", so renaming the member does not change what clients
// send, but renaming the key does.
struct ChangeCredentialsPayload {
  std::string Code;
  std::string NewLogin;
  std::string NewPassHash;

  static constexpr std::string_view kTypeName = "ChangeCredentialsPayload";
  static const std::array<Field<ChangeCredentialsPayload>, 3>& Fields() {
    static const std::array<Field<ChangeCredentialsPayload>, 3> fields{{
        {"Code", "code", "required", kMsgRequired, &ChangeCredentialsPayload::Code},
        {"NewLogin", "newLogin", "required", kMsgRequired, &ChangeCredentialsPayload::NewLogin},
        {"NewPassHash", "newHash", "sha256", kMsgBadFormat, &ChangeCredentialsPayload::NewPassHash},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// Both hashes carry the same rule and message, so only the key tells "currHash" from "newHash".
// Nothing in the table compares the two values with each other.
struct ChangePasswordPayload {
  std::string CurrPassHash;
  std::string NewPassHash;

  static constexpr std::string_view kTypeName = "ChangePasswordPayload";
  static const std::array<Field<ChangePasswordPayload>, 2>& Fields() {
    static const std::array<Field<ChangePasswordPayload>, 2> fields{{
        {"CurrPassHash", "currHash", "sha256", kMsgBadFormat, &ChangePasswordPayload::CurrPassHash},
        {"NewPassHash", "newHash", "sha256", kMsgBadFormat, &ChangePasswordPayload::NewPassHash},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The same single entry as DeleteCodePayload and EmailSubscribeConfirmPayload; the separate types
// keep their own kTypeName.
struct CheckCodePayload {
  std::string Code;

  static constexpr std::string_view kTypeName = "CheckCodePayload";
  static const std::array<Field<CheckCodePayload>, 1>& Fields() {
    static const std::array<Field<CheckCodePayload>, 1> fields{{
        {"Code", "code", "required", kMsgRequired, &CheckCodePayload::Code},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The rules ask only that both texts are given; whether the code or login exists is not checked by
// this table.
struct CheckLoginPayload {
  std::string Code;
  std::string Login;

  static constexpr std::string_view kTypeName = "CheckLoginPayload";
  static const std::array<Field<CheckLoginPayload>, 2>& Fields() {
    static const std::array<Field<CheckLoginPayload>, 2> fields{{
        {"Code", "code", "required", kMsgRequired, &CheckLoginPayload::Code},
        {"Login", "login", "required", kMsgRequired, &CheckLoginPayload::Login},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// Kept apart from CheckCodePayload although the table matches, so either can gain a field without
// changing the other.
struct DeleteCodePayload {
  std::string Code;

  static constexpr std::string_view kTypeName = "DeleteCodePayload";
  static const std::array<Field<DeleteCodePayload>, 1>& Fields() {
    static const std::array<Field<DeleteCodePayload>, 1> fields{{
        {"Code", "code", "required", kMsgRequired, &DeleteCodePayload::Code},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The id is held as text and checked by the "uuid" rule alone, without "required" in the list,
// unlike GetFieldsPayload.
struct LoginAsPayload {
  std::string UserId;

  static constexpr std::string_view kTypeName = "LoginAsPayload";
  static const std::array<Field<LoginAsPayload>, 1>& Fields() {
    static const std::array<Field<LoginAsPayload>, 1> fields{{
        {"UserId", "userId", "uuid", kMsgBadFormat, &LoginAsPayload::UserId},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The keys are camel case with a small first letter, while the names in the first column repeat
// the C++ members; a mismatch in the key would go unnoticed by the compiler.
struct LoginWithCardPayload {
  std::string AgentId;
  std::string ComputerName;
  std::string CardCode;

  static constexpr std::string_view kTypeName = "LoginWithCardPayload";
  static const std::array<Field<LoginWithCardPayload>, 3>& Fields() {
    static const std::array<Field<LoginWithCardPayload>, 3> fields{{
        {"AgentId", "agentId", "required", kMsgRequired, &LoginWithCardPayload::AgentId},
        {"ComputerName", "computerName", "required", kMsgRequired, &LoginWithCardPayload::ComputerName},
        {"CardCode", "cardCode", "required", kMsgRequired, &LoginWithCardPayload::CardCode},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// PassHash is read under the short key "hash". Login is only required, while the hash has a format
// rule.
struct LoginPayload {
  std::string Login;
  std::string PassHash;

  static constexpr std::string_view kTypeName = "LoginPayload";
  static const std::array<Field<LoginPayload>, 2>& Fields() {
    static const std::array<Field<LoginPayload>, 2> fields{{
        {"Login", "login", "required", kMsgRequired, &LoginPayload::Login},
        {"PassHash", "hash", "sha256", kMsgBadFormat, &LoginPayload::PassHash},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The first two entries match those of LoginWithCardPayload; Location takes the place of the card
// code.
struct RegisterWorkplacePayload {
  std::string AgentId;
  std::string ComputerName;
  std::string Location;

  static constexpr std::string_view kTypeName = "RegisterWorkplacePayload";
  static const std::array<Field<RegisterWorkplacePayload>, 3>& Fields() {
    static const std::array<Field<RegisterWorkplacePayload>, 3> fields{{
        {"AgentId", "agentId", "required", kMsgRequired, &RegisterWorkplacePayload::AgentId},
        {"ComputerName", "computerName", "required", kMsgRequired, &RegisterWorkplacePayload::ComputerName},
        {"Location", "location", "required", kMsgRequired, &RegisterWorkplacePayload::Location},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The key "id_obj" is in snake case, unlike the camel-case keys of the other payloads here.
struct GetFieldsPayload {
  std::string IdObj;

  static constexpr std::string_view kTypeName = "GetFieldsPayload";
  // The mail API answers its failures in the message form, as the other payloads read.
  static constexpr bool kMessageForm = true;
  static const std::array<Field<GetFieldsPayload>, 1>& Fields() {
    // Two rules stand in one string, separated by a comma without a space.
    static const std::array<Field<GetFieldsPayload>, 1> fields{{
        {"IdObj", "id_obj", "required,uuid", "", &GetFieldsPayload::IdObj},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// Holds the confirmation code alone; the address is not part of this record.
struct EmailSubscribeConfirmPayload {
  std::string Code;

  static constexpr std::string_view kTypeName = "EmailSubscribeConfirmPayload";
  static const std::array<Field<EmailSubscribeConfirmPayload>, 1>& Fields() {
    static const std::array<Field<EmailSubscribeConfirmPayload>, 1> fields{{
        {"Code", "code", "required", kMsgRequired, &EmailSubscribeConfirmPayload::Code},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

// The address has both a presence rule and a format rule, and the entry has room for one message
// for the two.
struct EmailSubscribePayload {
  std::string Email;

  static constexpr std::string_view kTypeName = "EmailSubscribePayload";
  static const std::array<Field<EmailSubscribePayload>, 1>& Fields() {
    static const std::array<Field<EmailSubscribePayload>, 1> fields{{
        {"Email", "email", "required,email", kMsgRequired, &EmailSubscribePayload::Email},
    }};
    return fields;
  }
  global::Status Validate(const Validator& v) const { return v.Validate(*this); }
};

}  // namespace tarvik::models
