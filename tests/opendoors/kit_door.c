/* kit_door: a door on the OpenDoors kit for the board's tests.  Takes the
 * kit's own options (-SOCKET, -N, -D, ...), shows the caller's name, node
 * and minutes and how the kit reaches them, reads a line and says it back.
 */
#include "OpenDoor.h"

int main(int argc, char *argv[])
{
   char line[61];

   od_parse_cmd_line(argc, argv);
   od_init();
   od_printf("kit door for %s on node %d, %d minutes, %s\n\r", od_control.user_name,
             (int)od_control.od_node, (int)od_control.user_timelimit,
             od_control.od_com_method == COM_SOCKET ? "socket" : "stdio");
   od_printf("Your line: ");
   od_input_str(line, 60, 32, 126);
   od_printf("\n\rkit door got: %s\n\r", line);
   od_exit(0, FALSE);
   return 0;
}
