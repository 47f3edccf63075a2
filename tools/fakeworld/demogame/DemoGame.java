import java.time.LocalTime;
import java.time.format.DateTimeFormatter;

// The demo world's game: a real program the launcher starts like any client.
// It opens no window, prints the kind of lines a game prints and runs until
// it is stopped.
public class DemoGame {
  private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("HH:mm:ss");

  private static void log(String thread, String message) {
    System.out.println("[" + LocalTime.now().format(TIME) + "] [" + thread + "/INFO]: " + message);
  }

  private static String option(String[] args, String name, String fallback) {
    for (int i = 0; i + 1 < args.length; i++)
      if (args[i].equals(name)) return args[i + 1];
    return fallback;
  }

  public static void main(String[] args) throws InterruptedException {
    String player = option(args, "--username", "Player");
    String version = option(args, "--version", "?");
    log("main", "Setting user: " + player);
    log("main", "Demo game " + version + ", the TOVRA demo world (no window, nothing to draw)");
    log("main", "Java " + System.getProperty("java.version") + " from " + System.getProperty("java.home"));
    log("main", "Game directory: " + option(args, "--gameDir", System.getProperty("user.dir")));
    log("main", "Assets: " + option(args, "--assetIndex", "?") + ", natives: " + System.getProperty("java.library.path"));
    log("Server thread", "Starting integrated server");
    log("Server thread", "Preparing level \"Demo World\"");
    for (int percent = 0; percent <= 100; percent += 25) {
      log("Worker-Main-1", "Preparing spawn area: " + percent + "%");
      Thread.sleep(150);
    }
    log("Server thread", player + " joined the game");
    System.out.flush();
    for (long ticks = 100; ; ticks += 100) {
      Thread.sleep(5000);
      log("Server thread", "Game time " + ticks + " ticks, " + player + " is still playing");
    }
  }
}
