// The process entry: the host library runs the conversation and calls PLUG_IN_INFO back.
#include <vorn.h>

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}
