// Every JSON record the client reads from the disk service, through the decoders the client
// uses: the first byte picks the record, the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/feeds.h"
#include "api/json_record.h"
#include "api/nodes.h"
#include "api/reply_check.h"
#include "api/session.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "vault/unlock.h"

namespace {

using namespace ostrel;
using namespace ostrel::api;

// Texts of a record, and of a failure to read one, reach the user: UTF-8, as sent or repaired.
void check_text(const std::string& text) { FUZZ_CHECK(to_valid_utf8(text) == text); }

void check_item(const FolderItem& item) {
  check_text(item.kind);
  check_text(item.name);
  check_text(item.updated_at);
}

void check_node(const SyncNode& node) {
  check_text(node.name);
  if (node.sha256) check_text(*node.sha256);
}

template <class Record, class Check>
void decode_and_check(std::string_view body, Check check) {
  auto record = decode<Record>(body);
  if (!record) {
    FUZZ_CHECK(record.error().kind() == ApiError::Kind::Network &&
               !record.error().payload().empty());
    check_text(record.error().display_text());
    return;
  }
  check(*record);
}

const long kStatuses[] = {400, 401, 403, 404, 409, 413, 428, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      decode_and_check<LoginResult>(body, [](const LoginResult& login) {
        check_text(login.token);
        check_text(login.user.email);
        check_text(login.user.name);
      });
      break;
    case 1:
      decode_and_check<NodeRef>(body, [](const NodeRef&) {});
      break;
    case 2:
      decode_and_check<FolderOut>(body, [](const FolderOut& folder) {
        for (const auto& item : folder.path) check_item(item);
        for (const auto& item : folder.items) check_item(item);
      });
      break;
    case 3:
      // The upload id becomes a path segment: never empty, "." or "..".
      decode_and_check<UploadOut>(body, [](const UploadOut& upload) {
        FUZZ_CHECK(!upload.id.empty() && upload.id != "." && upload.id != "..");
        check_text(upload.id);
      });
      break;
    case 4:
      decode_and_check<UploadDone>(body, [](const UploadDone&) {});
      break;
    case 5:
      decode_and_check<SyncChanges>(body, [](const SyncChanges& page) {
        for (const auto& node : page.items) check_node(node);
      });
      break;
    case 6:
      decode_and_check<CompanyChanges>(body, [](const CompanyChanges& page) {
        for (const auto& node : page.items) check_node(node);
        check_text(page.company);
        check_text(page.scope);
      });
      break;
    case 7:
      decode_and_check<vault::VaultKeys>(body, [](const vault::VaultKeys& keys) {
        for (const auto* text :
             {&keys.salt, &keys.iv, &keys.wrapped, &keys.recovery_iv, &keys.recovery_wrapped}) {
          check_text(*text);
        }
      });
      break;
    case 8:
      decode_and_check<nlohmann::json>(body, [](const nlohmann::json& devices) {
        // The device this client signs out is one the list marks as current.
        if (auto id = current_device_id(devices)) {
          bool listed = false;
          for (const auto& device : devices) {
            // Any device may be anything: only an object with "current": true and its "id" counts.
            listed = listed || (device.is_object() && device.contains("current") &&
                                device["current"] == true && device.contains("id") &&
                                device["id"] == *id);
          }
          FUZZ_CHECK(listed);
        }
      });
      break;
    case 9: {
      if (body.empty()) break;
      const long status = kStatuses[static_cast<unsigned char>(body[0]) % std::size(kStatuses)];
      const ApiError error = error_for_reply(status, body.substr(1));
      check_text(error.display_text());
      check_text(error.ui_text());
      if (status == 401) FUZZ_CHECK(error.kind() == ApiError::Kind::Unauthorized);
      if (status == 428) FUZZ_CHECK(error.kind() == ApiError::Kind::NeedCode);
      if (status == 409) FUZZ_CHECK(error.kind() == ApiError::Kind::Conflict);
      if (status == 403) FUZZ_CHECK(error.kind() == ApiError::Kind::Forbidden);
      break;
    }
  }
  return 0;
}
