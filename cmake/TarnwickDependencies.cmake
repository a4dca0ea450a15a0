# The Debian packages the library builds on (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS filesystem json container system)
find_package(fmt CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(utf8cpp CONFIG REQUIRED)
