#include "platform/linux/run.hpp"

int main(int argc, char** argv) { return velto::run(argc, argv); }
