#pragma once

typedef void CURL;

// TLS for every HTTPS request of the viewer: certificates are verified
// against the system's CAs plus the PEM file of the setting "TlsCaFile";
// the setting "AllowInsecureTls" = 1 turns verification off for lab
// servers. Applies both to a libcurl handle; on false the handle could not
// be set up for TLS and the request should not be made.
namespace httptls {

bool apply(CURL *curl);

}  // namespace httptls
