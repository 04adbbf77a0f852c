/*
 * Joins source, line and message once into what() text.
 */
#include "AppException.h"

AppException::AppException(const std::string& message, int line, const std::string& source)
    : text_(source + " (" + std::to_string(line) + "): " + message) {}
