/* The demo release's stand-in for the Windows Java runtime: answers "-version" the way
   Java 21 does, on the error stream, and nothing else. */
#include <stdio.h>

#ifndef JAVA_VERSION_LINE
#error "JAVA_VERSION_LINE must name the first line to print"
#endif

int main(void)
{
    fputs(JAVA_VERSION_LINE "\n", stderr);
    fputs("OpenJDK Runtime Environment (build 21.0.8+9-LTS)\n", stderr);
    return 0;
}
