import { beforeEach, describe, expect, it, vi } from "vitest";

const pickFolder = vi.fn<(title: string) => Promise<string | null>>();
vi.mock("../ipc/plugins", () => ({ pickFolder: (title: string) => pickFolder(title) }));
const { NO_PLUGINS_FOLDER, installWithPluginsFolder } = await import("./pluginsFolder");

const notFound = { kind: "invalid", message: NO_PLUGINS_FOLDER };

describe("an install without a plugins folder", () => {
  beforeEach(() => pickFolder.mockReset());

  it("asks for the folder and installs there", async () => {
    pickFolder.mockResolvedValue("/home/me/Plugins");
    const install = vi.fn(async (dir?: string) => (dir ? `installed in ${dir}` : Promise.reject(notFound)));
    await expect(installWithPluginsFolder(install)).resolves.toBe("installed in /home/me/Plugins");
    expect(install.mock.calls).toEqual([[], ["/home/me/Plugins"]]);
    // Where Studio keeps it here: in the Wine prefix it runs in.
    expect(pickFolder.mock.calls).toEqual([
      ["Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)"],
    ]);
  });

  it("fails as it did when the choice is cancelled, and asks nothing for other failures", async () => {
    pickFolder.mockResolvedValue(null);
    await expect(installWithPluginsFolder(() => Promise.reject(notFound))).rejects.toBe(notFound);
    const other = { kind: "io", message: NO_PLUGINS_FOLDER };
    await expect(installWithPluginsFolder(() => Promise.reject(other))).rejects.toBe(other);
    expect(pickFolder).toHaveBeenCalledTimes(1);
  });
});
