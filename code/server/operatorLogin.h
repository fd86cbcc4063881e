#pragma once
// The operator's hosting key: kept in "loginInfo.bin", or asked of the
// master server after a login at the console.

#include "ioRestriction.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

inline constexpr uint32_t loginInfoMagic = 0x0249E93F;
inline constexpr std::size_t hostingKeyLength = 40;
inline constexpr int32_t maxLoginField = 255;

struct storedLogin {
    std::string username;
    std::string keyID;
    std::string key;
};

enum class loginInfoRead { missing, invalid, read };

// Reads the file; on `read` every field is filled (each cut at its first zero
// byte), otherwise `login` is left as it was.
loginInfoRead readLoginInfo(const std::string& path, storedLogin& login);
// Writes the file owner-only through a temporary file; the key is cut or
// padded with zero bytes to 40.
bool writeLoginInfo(const std::string& path, const storedLogin& login);

// Write callback of the hosting-key request.
size_t getLoginResponse(char* data, size_t size, size_t count, void* request);
// Acts on the master server's whole answer: welcome and keep the key, or say
// why not. Never logs the key, its id or the answer itself.
void handleLoginResponse(const std::string& answer);

// Start-up's operator login: the stored key, or the console login repeated
// until the master server accepts, then the file written. False when the
// input ends first.
bool operatorLogin(std::istream& input, const std::string& path = loginInfoFile);
