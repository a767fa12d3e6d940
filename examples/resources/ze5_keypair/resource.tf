# Register a key you generated locally (ssh-keygen -t ed25519 -f ~/.ssh/ze5); only the public
# half leaves your machine.
resource "ze5_keypair" "deploy" {
  name       = "deploy"
  public_key = file("~/.ssh/ze5.pub")
}
