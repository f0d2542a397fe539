// Stands in for outgoing mail: each message is written to the outbox directory
// and its link to the service log, so a developer or a test can follow it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velto::service {

class Mailer {
 public:
  explicit Mailer(std::filesystem::path outbox) : outbox_(std::move(outbox)) {}
  std::expected<void, std::string> send_confirmation(const std::string& email, const std::string& link);

 private:
  std::filesystem::path outbox_;
};

}  // namespace velto::service
