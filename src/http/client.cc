#include "http/client.h"

// Placeholder until the libcurl client lands.
namespace sitegauge::http {

std::string_view Headers::Get(std::string_view) const { return {}; }
bool Headers::Has(std::string_view) const { return false; }
void Headers::Remove(std::string_view) {}

struct Client::Impl {};
Client::Client(ClientOptions) : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

struct Session::Impl {};
Session::Session(Client&) : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;

FetchResult Session::Fetch(const Request& request, std::stop_token) {
  return {{}, Error{"Get \"" + std::string(request.Url) + "\": not implemented"}};
}

}  // namespace sitegauge::http
