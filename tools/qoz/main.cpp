#include <cstdio>

int main(int argc, char **argv) {
  (void)argv;
  if (argc < 2) {
    fprintf(stderr, "usage: qoz x|t|l <archive>\n");
    return 0;
  }
  return 0;
}
