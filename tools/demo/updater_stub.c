/* The demo release's stand-in for the Windows updater: leaves a note of where it was
   started, so that a test can see the installer launched it in the install folder. */
#include <direct.h>
#include <stdio.h>

int main(void)
{
    char folder[4096];
    if (!_getcwd(folder, sizeof folder))
        return 1;
    FILE* note = fopen("updater-started.txt", "w");
    if (!note)
        return 1;
    fprintf(note, "started in %s\n", folder);
    printf("Velmora updater started in %s\n", folder);
    return fclose(note) == 0 ? 0 : 1;
}
