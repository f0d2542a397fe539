#include "auth/mailer.hpp"

#include <chrono>
#include <fstream>
#include <iostream>

#include "auth/crypto.hpp"

namespace velto::service {

std::expected<void, std::string> Mailer::send_confirmation(const std::string& email, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_directories(outbox_, ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  auto file = outbox_ / (std::to_string(ms) + "-" + random_token(6) + ".txt");
  std::ofstream out(file, std::ios::binary);
  // The link signs the account in once confirmed: the mail is its owner's
  // (the service's) to read alone, and the log says only where it is.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  out << "To: " << email << "\n"
      << "Subject: Confirm your Velto account\n\n"
      << "Follow this link to confirm your e-mail address:\n"
      << link << "\n";
  out.close();
  std::cout << "[auth] Confirmation mail for " << email << " written to " << file.string() << std::endl;
  if (!out) return std::unexpected("Cannot write to the outbox " + outbox_.string());
  return {};
}

}  // namespace velto::service
